#pragma once

#include "model/errors/OpenImageError.h"

#include <optional>

// The OpenImageError that `function` throws; none when it throws nothing.
// Other exceptions pass through and fail the test.
template<typename Function>
std::optional<OpenImageError> thrownOpenImageError(Function &&function)
{
    try {
        function();
    } catch (const OpenImageError &error) {
        return error;
    }
    return std::nullopt;
}
