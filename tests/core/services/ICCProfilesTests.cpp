/*
 * Checks that texts inside an ICC colour profile are listed and can be removed without changing
 * its colours, and that bytes which are no profile are refused. One helper builds a profile with
 * four planted texts and another turns profile bytes into Lab values, so the first test can
 * compare colours before and after removal by number rather than by tag. The second test damages a
 * good profile in two ways. Little CMS builds and reads the profiles independently of the code
 * under test.
 */
#include "core/services/ICCProfiles.hpp"

#include "tests/support/ColourProfiles.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <array>
#include <map>
#include <string>
#include <vector>

namespace quorvex {
namespace {

// A version 4 RGB profile whose texts name a person, device and model descriptions included.
std::vector<unsigned char> personalProfile()
{
    const cmsHPROFILE profile = cmsCreate_sRGBProfile();
    for (const auto& [tag, text] :
         std::map<cmsTagSignature, const char*>{{cmsSigProfileDescriptionTag, "Jane's screen"},
                                                {cmsSigCopyrightTag, "(c) 12 Secret Road"},
                                                {cmsSigDeviceMfgDescTag, "SN-4711"},
                                                {cmsSigDeviceModelDescTag, "Jane's model"}}) {
        // One translation slot is enough, as each text is stored for a single language. Writing
        // the tag makes the profile keep its own copy, so the list is freed in the same round.
        cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(mlu, "en", "US", text);
        cmsWriteTag(profile, tag, mlu);
        cmsMLUfree(mlu);
    }
    return testing::savedProfile(profile);
}

// The colours a profile gives a few RGB values, in Lab.
std::vector<double> labOf(const std::vector<unsigned char>& bytes)
{
    const cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    EXPECT_NE(profile, nullptr);
    // EXPECT_NE does not end the function, so it has to leave here before the null handle is used.
    // The empty result cannot hide the problem, since the test has already failed.
    if (!profile) return {};
    const cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    const cmsHTRANSFORM transform = cmsCreateTransform(profile, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_PERCEPTUAL, 0);
    // Four pixels of three bytes: black, pure red, a green (30, 200, 90) and white. They give 4 ×
    // 3 = 12 Lab numbers, which is the size of the output.
    const std::array<unsigned char, 12> rgb{0, 0, 0, 255, 0, 0, 30, 200, 90, 255, 255, 255};
    std::vector<double> out(12);
    cmsDoTransform(transform, rgb.data(), out.data(), 4);
    cmsDeleteTransform(transform);
    cmsCloseProfile(lab);
    cmsCloseProfile(profile);
    return out;
}

TEST(ICCProfilesTests, TextsAreListedAndLeftOutWhileTheColoursStay)
{
    const auto profile = personalProfile();
    std::map<std::string, std::string> texts;
    for (const auto& text : ICCProfiles::textsOf(profile)) texts[text.key] = text.value;
    EXPECT_EQ(texts, (std::map<std::string, std::string>{{"ICC.ProfileDescription", "Jane's screen"},
                                                         {"ICC.ProfileCopyright", "(c) 12 Secret Road"},
                                                         {"ICC.DeviceMfgDesc", "SN-4711"},
                                                         {"ICC.DeviceModelDesc", "Jane's model"}}));

    const auto cleaned = ICCProfiles::withoutTexts(profile);

    ASSERT_TRUE(cleaned.has_value());
    const std::string bytes(cleaned->begin(), cleaned->end());
    for (const char* text : {"Jane", "Secret", "SN-4711"}) EXPECT_EQ(bytes.find(text), std::string::npos) << text;
    EXPECT_TRUE(ICCProfiles::textsOf(*cleaned).empty());
    // Exact equality of doubles is meant: the same curves and matrix go through the same
    // calculation, so even a slight change to the colour data would show.
    EXPECT_EQ(labOf(*cleaned), labOf(profile));
    // What a viewer shows as its name: the colour space.
    const cmsHPROFILE opened = cmsOpenProfileFromMem(cleaned->data(), static_cast<cmsUInt32Number>(cleaned->size()));
    // Zero-filled, so the name read below is a terminated, empty string if nothing is written to
    // it.
    std::array<char, 64> name{};
    cmsGetProfileInfoASCII(opened, cmsInfoDescription, "en", "US", name.data(), name.size());
    cmsCloseProfile(opened);
    EXPECT_EQ(std::string(name.data()), "RGB");
}

TEST(ICCProfilesTests, WhatIsNoProfileIsRefused)
{
    auto profile = testing::srgbProfile();
    // The untouched profile is accepted first, so the refusal below can only come from the one
    // byte changed in between.
    EXPECT_TRUE(ICCProfiles::withoutTexts(profile).has_value());
    profile[36] = 'x';  // no "acsp" signature
    EXPECT_FALSE(ICCProfiles::withoutTexts(profile).has_value());
    EXPECT_TRUE(ICCProfiles::textsOf(profile).empty());
    const auto whole = testing::srgbProfile();
    // An ICC header alone takes 128 bytes, so 100 bytes end before the tag table begins.
    const std::vector<unsigned char> cut(whole.begin(), whole.begin() + 100);
    EXPECT_FALSE(ICCProfiles::withoutTexts(cut).has_value());
}

}  // namespace
}  // namespace quorvex
