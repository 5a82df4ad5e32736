#pragma once

#include "model/values/RawValueEnum.h"

enum class LocalAIModelCase { erase, enhance };

// The downloadable model components. The raw value names the model in the
// catalog, its folder under the model root and its pause preference.
class LocalAIModel : public RawValueEnum<LocalAIModel, LocalAIModelCase>
{
public:
    using RawValueEnum::RawValueEnum;
    using enum LocalAIModelCase;
    static constexpr RawValueEntry<Case> caseTable[] = {{erase, "erase"}, {enhance, "enhance"}};
};
