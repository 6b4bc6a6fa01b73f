/*
 * Hands out one shared sink that does nothing, built on first use.
 */
#include "common/ProgressSink.h"

namespace kelvara {

NullProgressSink& nullProgressSink() {
    static NullProgressSink sink;
    return sink;
}

}  // namespace kelvara
