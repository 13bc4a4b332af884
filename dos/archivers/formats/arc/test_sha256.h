#pragma once
// SHA-256 as hex, to compare decoded members with MEMBERS.tsv.
#include <cstdint>
#include <span>
#include <string>

std::string Sha256Hex(std::span<const std::uint8_t> data);
