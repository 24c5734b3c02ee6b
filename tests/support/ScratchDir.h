// Scratch folders and environment overrides for tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#ifdef QT_CORE_LIB
#include <QString>
#endif

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace voxtal::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "voxtal-test-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

#ifdef QT_CORE_LIB
    // The same for tests that work with Qt's strings.
    QString QPath() const {
        return QString::fromStdString(path_);
    }
    QString FilePath(const QString& name) const {
        return QPath() + u'/' + name;
    }
#endif

    void WriteFile(std::string_view name, std::string_view bytes) const {
        std::ofstream out(*this / name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << "cannot write " << (*this / name);
    }

private:
    std::string path_;
};

// Sets or clears environment variables for its lifetime and restores them afterwards.
class EnvOverride {
public:
    EnvOverride() = default;
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;
    ~EnvOverride() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

    void Set(const std::string& name, const std::optional<std::string>& value) {
        const char* old = ::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

    // Points the user's home at a scratch folder, so shell folders are looked up and created
    // there and no user-dirs file of the real user is read.
    void IsolateHome(const ScratchDir& dir) {
        Set("HOME", dir.Path());
        Set("XDG_CONFIG_HOME", dir / "config");
        Set("XDG_DATA_HOME", std::nullopt);
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace voxtal::test
