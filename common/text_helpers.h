#pragma once

#include <string>
#include <string_view>
#include <vector>

// Small text helpers shared by the libraries.
namespace zelq {

bool starts_with(std::string_view text, std::string_view prefix) noexcept;
bool ends_with(std::string_view text, std::string_view suffix) noexcept;

// The parts with `separator` between each two.
std::string joined(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace zelq
