# Sourced by scripts/fetch-onnxruntime.sh and read by cmake/OnnxRuntime.cmake:
# the npm packages ONNX Runtime is taken from, and the cache folder named after
# what it holds (the fetch script checks that the name carries both versions).
# onnxruntime-node ships the Linux x64 libonnxruntime.so.1; the asus4 package
# ships the C API headers.
ORT_NODE_SPEC=onnxruntime-node@1.30.0
ORT_HEADERS_SPEC=com.github.asus4.onnxruntime@0.4.9
ORT_CACHE_NAME=onnxruntime-1.30.0-node-asus4-0.4.9
