/*
 * Maps a result code to a fixed wide text through one switch; the texts are string literals, so
 * callers never free them and may keep the pointer while the module is loaded.
 */
#include "ResultText.h"

#include "zelrt/zelrt.h"

namespace zelrt {

const wchar_t* ResultText(int32_t code) {
  switch (code) {
    case zel::ZEL_OK:
      return L"success";
    case zel::ZEL_ERROR_FAILED:
      return L"operation failed";
    case zel::ZEL_ERROR_INVALID_ARGUMENT:
      return L"invalid argument";
    case zel::ZEL_ERROR_VERSION:
      return L"interface version not served";
    case zel::ZEL_ERROR_NOT_CONNECTED:
      return L"virtual device not connected";
    case zel::ZEL_ERROR_NULL_POINTER:
      return L"null pointer or out of memory";
    case zel::ZEL_ERROR_NOT_AVAILABLE:
      return L"not available";
    case zel::ZEL_ERROR_STREAM_RESET:
      return L"stream must be reset";
    case zel::ZEL_ERROR_IN_USE:
      return L"virtual devices held by another process";
    case zel::ZEL_ERROR_DEVICE:
      return L"graphics device failure";
    case zel::ZEL_ERROR_TRY_AGAIN:
      return L"not ready, try again";
    default:
      // Catches the gaps in the numbering too, such as 5, so callers need no null check.
      return L"unknown result";
  }
}

}  // namespace zelrt
