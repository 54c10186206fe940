/*
 * Defines the fixed table of lens presets and a lookup by key. The table is a function-local
 * static built once and never changed, so pointers from FindLensPreset stay valid for the rest of
 * the program.
 */
#include "LensPresets.h"

namespace vlxsim {

const std::vector<LensPreset>& LensPresets() {
    // Fields follow the declaration order of LensPreset. The prime has equal zoom ends, so only
    // its short-end apertures are used. The preset without a focus scale has no stops.
    static const std::vector<LensPreset> presets = {
        {"24-70",
         "EF 24-70mm f/2.8L II USM (zoom, focus scale)",
         "EF24-70mm f/2.8L II USM",
         24,
         70,
         2.8,
         2.8,
         22,
         22,
         1195,
         true,
         {38, 40, 45, 50, 60, 70, 80, 100, 120, 150, 200, 300, 500, 1000, kInfinityCm}},
        {"50",
         "EF 50mm f/1.4 USM (prime, focus scale)",
         "EF50mm f/1.4 USM",
         50,
         50,
         1.4,
         1.4,
         22,
         22,
         890,
         true,
         {45, 50, 55, 60, 70, 80, 100, 120, 150, 200, 300, 500, 1000, kInfinityCm}},
        {"75-300",
         "EF 75-300mm f/4-5.6 III (zoom, no name, no focus scale)",
         "",
         75,
         300,
         4.0,
         5.6,
         32,
         45,
         1560,
         false,
         {}},
    };
    return presets;
}

const LensPreset* FindLensPreset(std::string_view key) {
    // Exact, case-sensitive match; returns the first preset with that key.
    for (const auto& preset : LensPresets()) {
        if (preset.key == key) return &preset;
    }
    return nullptr;
}

}  // namespace vlxsim
