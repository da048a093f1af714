#pragma once

#include <lcms2.h>

#include <vector>

namespace quorvex::testing {

// The bytes of an sRGB colour profile, as images embed it.
inline std::vector<unsigned char> srgbProfile()
{
    const cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<unsigned char> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

}  // namespace quorvex::testing
