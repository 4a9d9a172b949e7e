// The native module's one entry: JSON in, JSON out.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Never fails: every failure becomes a failure reply. The reply buffer is
// the caller's and goes back through devicekey_free exactly once.
void devicekey_call(const uint8_t* request, intptr_t request_len, uint8_t** reply, intptr_t* reply_len);
void devicekey_free(uint8_t* reply);

#ifdef __cplusplus
}
#endif
