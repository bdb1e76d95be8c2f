#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::testing {

/// Points HOME and the XDG folders at a fresh temporary folder for the life of the object, so
/// that nothing touches the real user's files, and puts everything back afterwards (removing the
/// folder). Also clears the proxy variables, which a test may then set on purpose.
class TestHome {
public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    const std::string& root() const { return root_; }

    /// `$XDG_DATA_HOME/TavrinIME`; not created.
    std::string supportFolder() const;
    /// Writes `text` as the bridge file (creating the support folder).
    void writeBridgeFile(const std::string& text) const;
    void removeBridgeFile() const;

    /// Sets an environment variable until the TestHome ends.
    void setEnv(const std::string& name, const std::string& value);

private:
    void remember(const std::string& name);

    std::string root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace tavrin::testing
