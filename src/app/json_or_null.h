// An optional value as JSON: the value, or null when it is absent.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

template <typename T>
nlohmann::json or_null(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}
