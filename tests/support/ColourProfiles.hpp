#pragma once

#include <lcms2.h>

#include <vector>

namespace quorvex::testing {

// The bytes of `profile`, as images embed it; the profile is closed.
inline std::vector<unsigned char> savedProfile(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<unsigned char> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// The bytes of an sRGB colour profile.
inline std::vector<unsigned char> srgbProfile() { return savedProfile(cmsCreate_sRGBProfile()); }

}  // namespace quorvex::testing
