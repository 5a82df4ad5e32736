#pragma once

#include <memory>

// The editing tools' state classes belong to the tools; the store only holds
// them and never looks inside, so any object stands in for an open tool.
template<typename Tool>
std::shared_ptr<Tool> standIn()
{
    const auto holder = std::make_shared<int>(0);
    return std::shared_ptr<Tool>(holder, reinterpret_cast<Tool *>(holder.get()));
}
