// The lenses the simulator can have attached.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vlxsim {

inline constexpr int kInfinityCm = 0xFFFF;

struct LensPreset {
    std::string key;           // name on the command line ("--lens 24-70")
    std::string description;   // for --help
    std::string reportedName;  // reply to "ln"; empty: the lens reports no name ("?")
    int minZoomMm = 0;
    int maxZoomMm = 0;
    // Widest and narrowest f-number at the short and the long end.
    double widestAtMinZoom = 0;
    double widestAtMaxZoom = 0;
    double narrowestAtMinZoom = 0;
    double narrowestAtMaxZoom = 0;
    int nativeFocusRange = 0;  // focus motor counts from nearest to infinity
    bool reportsFocusScale = false;
    // Distance stops from near to far in cm; the last one is kInfinityCm.
    std::vector<int> stopDistancesCm;
};

const std::vector<LensPreset>& LensPresets();
// nullptr when no preset has that key.
const LensPreset* FindLensPreset(std::string_view key);

}  // namespace vlxsim
