#pragma once
// The message of the Exception a call throws, for tests that compare failure texts.
#include "core/error.h"

#include <QString>

#include <functional>

namespace bktest {

// The Exception's message, or "<no exception>" when the call returns.
inline QString messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Exception& e) {
        return e.message();
    }
    return QStringLiteral("<no exception>");
}

} // namespace bktest
