/* A program written against the installed library, as a user would: it
   includes SILonnxLib.h as C11 and calls exports that need no audio server.
   Built by consumer_test.sh once with pkg-config and once with CMake. */
#include <SILonnxLib.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static int failures = 0;

static void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "consumer: %s\n", what);
    ++failures;
  }
}

int main(void) {
  /* The install's own system root carries the driver component entry. */
  check(!checkIfSILshouldBeDisabled(), "the library reports itself disabled in its installed prefix");

  /* Count first, then that many entries of SIL_NAME_CHARS each. */
  int count = -1;
  const int n = GetProcessingLocationDevices(&count, NULL, NULL, NULL);
  check(n >= 1 && count == n, "no processing device count");
  if (n >= 1) {
    wchar_t(*names)[SIL_NAME_CHARS] = calloc((size_t)n, sizeof *names);
    wchar_t(*labels)[SIL_NAME_CHARS] = calloc((size_t)n, sizeof *labels);
    wchar_t** namePointers = calloc((size_t)n, sizeof *namePointers);
    wchar_t** labelPointers = calloc((size_t)n, sizeof *labelPointers);
    int* indices = calloc((size_t)n, sizeof *indices);
    if (names == NULL || labels == NULL || namePointers == NULL || labelPointers == NULL || indices == NULL) {
      return 2;
    }
    for (int k = 0; k < n; ++k) {
      namePointers[k] = names[k];
      labelPointers[k] = labels[k];
      indices[k] = -1;
    }
    check(GetProcessingLocationDevices(&count, namePointers, indices, labelPointers) == 0, "listing failed");
    check(indices[0] == 0 && wcscmp(labels[0], L"CPU") == 0, "entry 0 is not the processor \"CPU\"");
    check(names[0][SIL_NAME_CHARS - 1] == L'\0', "a name fills its whole buffer");
    free(names);
    free(labels);
    free(namePointers);
    free(labelPointers);
    free(indices);
  }

  int rate = 0;
  check(SetSamplingRate(44100) == -3, "44100 Hz was not refused with -3");
  check(GetSamplingRate(&rate) == 0 && rate == 16000, "the rate is not 16000 Hz");

  printf("consumer: enabled, %d processing device(s), entry 0 \"CPU\", rate %d Hz: %s\n", n, rate,
         failures == 0 ? "ok" : "FAILED");
  return failures == 0 ? 0 : 1;
}
