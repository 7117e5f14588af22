// Where an update's regions lie in the detector's two memories. The write command
// carries each start as a page number (address / 256).
#pragma once

#include <cstdint>

namespace tessaly {

inline constexpr uint32_t kSegment1Address = 0x000000;
inline constexpr uint32_t kInfoPageAddress = 0x008000;
inline constexpr uint32_t kSegment2Address = 0x009000;
inline constexpr uint32_t kSegment3Address = 0x016000;
inline constexpr uint32_t kSegment4Address = 0x0DE000;
inline constexpr uint32_t kSegment5Address = 0x2DE000;
inline constexpr uint8_t kSegment1Memory = 0;
inline constexpr uint8_t kDataMemory = 1;

// Size of the data memory (selector 1). Segments 3 to 5 end at most here by their length
// limits; segment 2 has no limit of its own and is held against it.
inline constexpr uint64_t kDataMemoryBytes = 0x800000;

}  // namespace tessaly
