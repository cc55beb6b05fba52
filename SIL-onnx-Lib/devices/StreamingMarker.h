// The library's own plumbing endpoints carry the streaming marker in their
// friendly name and are never listed.
#pragma once

// True when the part of name that starts at its first '(' begins with the
// whole marker; a name without '(' is never a streaming endpoint.
bool IsStreamingEndpointName(const wchar_t* name);
