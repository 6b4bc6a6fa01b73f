#include "platform/OpenFailure.h"

#include <cerrno>
#include <cstring>

namespace kelvara::platform {

OpenFailure classifyErrno(int error) {
    switch (error) {
    case EACCES:
    case EPERM: return OpenFailure::Permission;
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case ENOTDIR: return OpenFailure::Missing;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN: return OpenFailure::Busy;
    default: return OpenFailure::Other;
    }
}

OpenFailure classifyOpenError(const std::string& errorText) {
    // The reader's text came from strerror in this process, so comparing against the
    // same table finds its number again whatever the language.
    for (int e : {EACCES, EPERM, ENOENT, ENXIO, ENODEV, ENOMEDIUM, ENOTDIR, EBUSY, ETXTBSY, EAGAIN})
        if (errorText == std::strerror(e)) return classifyErrno(e);
    return OpenFailure::Other;
}

}  // namespace kelvara::platform
