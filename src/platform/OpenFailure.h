#pragma once
// Why a source could not be opened, in the few kinds a person can act on. The readers
// keep the system's own error text; this sorts that text back into its kind.

#include <string>

namespace kelvara::platform {

enum class OpenFailure {
    Permission,  // not allowed to read it
    Missing,     // not there (removed, unplugged, no medium)
    Busy,        // held by someone else
    Other,
};

// errorText: the text a reader's open left (RawFile::error, FileReadSeek::openError).
OpenFailure classifyOpenError(const std::string& errorText);
OpenFailure classifyErrno(int error);

}  // namespace kelvara::platform
