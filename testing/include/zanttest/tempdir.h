// Temporary folders and scoped environment, so no test touches the real home folder.
#pragma once
#include <optional>
#include <string>

namespace zanttest {

class TempDir {
public:
    TempDir();  // a new folder under $TMPDIR or /tmp; removed with everything in it
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes a file (creating parent folders) and returns its path.
    std::string write(const std::string& name, const std::string& content) const;
    static std::string read(const std::string& path);

private:
    std::string path_;
};

// Sets (or, with nullopt, unsets) an environment variable until the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A temporary HOME and ZANTPREFIX for the scope, the usual start of a file-touching test.
class ScopedHome {
public:
    ScopedHome();
    const std::string& home() const { return home_.path(); }
    const std::string& prefix() const { return prefix_.path(); }

private:
    TempDir home_;
    TempDir prefix_;
    ScopedEnv homeEnv_;
    ScopedEnv prefixEnv_;
};

}  // namespace zanttest
