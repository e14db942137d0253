// The version information that Explorer and installers read, read back the way they read it:
// through version.dll, from the files as built.
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct VersionedFile {
    const char* path;
    const char* fileName;  // OriginalFilename
    DWORD fileType;        // VFT_APP or VFT_DLL
};

const VersionedFile FILES[] = {
    {HOSTCRYPT_DLL_PATH, "hostcrypt.dll", VFT_DLL},
#ifdef HOSTCRYPT_EXE_PATH
    {HOSTCRYPT_EXE_PATH, "hostcrypt.exe", VFT_APP},
#endif
};

std::wstring Wide(const std::string& text) {
    std::wstring wide(text.size(), L'\0');
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           wide.data(), static_cast<int>(wide.size()));
    wide.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return wide;
}

std::string Narrow(const wchar_t* wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
    text.resize(static_cast<size_t>(size - 1));
    return text;
}

struct VersionInfo {
    std::vector<unsigned char> block;

    bool Load(const std::string& path) {
        const std::wstring name = Wide(path);
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(name.c_str(), &ignored);
        if (size == 0) return false;
        block.assign(size, 0);
        return GetFileVersionInfoW(name.c_str(), 0, size, block.data()) != 0;
    }

    const VS_FIXEDFILEINFO* Fixed() {
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(block.data(), L"\\", &value, &length) ||
            length < sizeof(VS_FIXEDFILEINFO))
            return nullptr;
        return static_cast<const VS_FIXEDFILEINFO*>(value);
    }

    // The translations the file lists, then the string under the first of them.
    std::string String(const char* name) {
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) ||
            length < 4)
            return "(no translation)";
        WORD language[2];
        memcpy(language, value, sizeof language);
        wchar_t query[128];
        swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%hs", language[0], language[1], name);
        if (!VerQueryValueW(block.data(), query, &value, &length) || length == 0)
            return "(missing)";
        return Narrow(static_cast<const wchar_t*>(value));
    }
};

TEST(VersionInfoTest, EveryFileCarriesTheProjectVersionAndItsOwnName) {
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(HOSTCRYPT_VERSION_TEXT, "%u.%u.%u", &major, &minor, &patch), 3);
    for (const VersionedFile& file : FILES) {
        SCOPED_TRACE(file.path);
        VersionInfo info;
        ASSERT_TRUE(info.Load(file.path)) << "no version information, error " << GetLastError();

        const VS_FIXEDFILEINFO* fixed = info.Fixed();
        ASSERT_NE(fixed, nullptr);
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(fixed->dwFileVersionMS, (major << 16) | minor);
        EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
        EXPECT_EQ(fixed->dwProductVersionMS, (major << 16) | minor);
        EXPECT_EQ(fixed->dwProductVersionLS, patch << 16);
        EXPECT_EQ(fixed->dwFileType, file.fileType);
        EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "debug or pre-release";

        EXPECT_EQ(info.String("FileVersion"), HOSTCRYPT_VERSION_TEXT);
        EXPECT_EQ(info.String("ProductVersion"), HOSTCRYPT_VERSION_TEXT);
        EXPECT_EQ(info.String("ProductName"), "hostcrypt");
        EXPECT_EQ(info.String("OriginalFilename"), file.fileName);
        const std::string description = info.String("FileDescription");
        EXPECT_GT(description.size(), 10u) << description;
        EXPECT_NE(description.find_first_not_of(' '), std::string::npos);
        const std::string copyright = info.String("LegalCopyright");
        EXPECT_NE(copyright.find("the hostcrypt authors"), std::string::npos) << copyright;
        EXPECT_NE(copyright.find("MIT"), std::string::npos) << copyright;
    }
}

}  // namespace
