// The preferences file as a user's hand edit or a crash may leave it, then changes to it, and
// tavrin-try's script lines. A file that is not a JSON object goes aside byte for byte and counts
// as empty; one that is gives its values. The store keeps step with a plain map that applies
// counts by the default rule, and what it writes reads back the same in a new store. A hand edit
// saved in place (truncate, then write, as most editors and the shell do) while the store writes
// is never put aside as broken and never undone. A script line that names a text reads back the
// same when the text is written as a JSON string.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include "common/utf8.h"
#include "fuzz/fuzz_check.h"
#include "ime/file_preferences.h"
#include "ime/try/script.h"

namespace {

using nlohmann::json;
using tavrin::ime::FilePreferences;
using tavrin::ime::tryout::ScriptEvent;

using tavrin::fuzz::check;

// Counts go through value() and setValue(), as the interface's default does.
class PlainPreferences final : public tavrin::ime::Preferences {
public:
    std::optional<json> value(const std::string& key) const override {
        const auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional<json>(it->second);
    }

    void setValue(const std::string& key, json value) override { values[key] = std::move(value); }

    std::map<std::string, json> values;
};

const std::string& folder() {
    static const std::string dir = tavrin::fuzz::scratchFolder("preferences_fuzz");
    return dir;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the store keeps of a value, in memory as in the file: invalid UTF-8 as U+FFFD.
json stored(const json& value) {
    if (value.is_string()) {
        return tavrin::repairUtf8(value.get<std::string>());
    }
    if (value.is_object()) {
        json out = json::object();
        for (const auto& [key, item] : value.items()) {
            out[tavrin::repairUtf8(key)] = stored(item);
        }
        return out;
    }
    return value;
}

json fuzzedValue(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return in.ConsumeIntegralInRange(-3, 3);
    case 1:
        return in.ConsumeRandomLengthString(12);
    case 2: {
        json counts = json::object();
        for (int n = in.ConsumeIntegralInRange(0, 2); n > 0; --n) {
            counts[in.ConsumeRandomLengthString(8)] = in.ConsumeIntegralInRange(-1, 4);
        }
        return counts;
    }
    default:
        return nullptr;
    }
}

void preferencesFile(FuzzedDataProvider& in) {
    const std::string path = folder() + "/defaults.json";
    for (const char* suffix : {"", ".corrupt", ".lock"}) {
        std::filesystem::remove(path + suffix);
    }
    const std::string bytes = in.ConsumeRandomLengthString(512);
    std::ofstream(path, std::ios::binary) << bytes;

    // Keys are the program's own names, always UTF-8; words and values may be anything.
    std::string own = in.ConsumeRandomLengthString(8);
    if (!tavrin::isValidUtf8(own)) {
        own = "other";
    }
    const std::string keys[] = {"learned", "tone", "target", own};
    const json doc = json::parse(bytes, nullptr, false);
    PlainPreferences model;
    std::set<std::string> touched(std::begin(keys), std::end(keys));
    {
        FilePreferences prefs(path, std::chrono::milliseconds(0), std::chrono::milliseconds(1));
        if (doc.is_object()) {
            for (const auto& [key, value] : doc.items()) {
                check(prefs.value(key) == value, "a value of the file did not read back");
                model.values[key] = value;
                touched.insert(key);
            }
        } else {
            check(!std::filesystem::exists(path) && readAll(path + ".corrupt") == bytes,
                  "a file that is no JSON object was not put aside as it was");
            for (const std::string& key : keys) {
                check(!prefs.value(key), "a file that is no JSON object gave a value");
            }
        }

        for (int step = 0; step < 6 && in.remaining_bytes() > 0; ++step) {
            const std::string& key = keys[in.ConsumeIntegralInRange(0, 3)];
            if (in.ConsumeBool()) {
                const json value = fuzzedValue(in);
                prefs.setValue(key, value);
                model.setValue(key, stored(value));
            } else {
                const std::string word = in.ConsumeRandomLengthString(8);
                const double delta = in.ConsumeIntegralInRange(-6, 6) * 0.5;
                prefs.addCount(key, word, delta);
                model.addCount(key, tavrin::repairUtf8(word), delta);
            }
            check(prefs.value(key) == model.value(key), "a change differs from the plain rule");
        }
        prefs.flush();
    }

    FilePreferences again(path, std::chrono::milliseconds(0));
    for (const std::string& key : touched) {
        const auto want = model.value(key);
        check(again.value(key) == want, "what was written does not read back");
    }
}

// An editor saves the file in place, in two writes at a fuzzed point, a fuzzed while after the
// store starts changing it. Whatever the store writes meanwhile, the edit must end up in the file,
// and nothing may be put aside: every file on the way was a JSON object.
void handEditDuringWrites(FuzzedDataProvider& in) {
    const std::string dir = folder() + "/edit";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/defaults.json";
    json before = json::object();
    before["tone"] = tavrin::repairUtf8(in.ConsumeRandomLengthString(8));
    for (int n = in.ConsumeIntegralInRange(0, 40); n > 0; --n) {
        before["learned"][tavrin::repairUtf8(in.ConsumeRandomLengthString(8))] =
            in.ConsumeIntegralInRange(1, 9);
    }
    std::ofstream(path, std::ios::binary) << before.dump(2);

    json edit = before;
    const std::string mark = tavrin::repairUtf8(in.ConsumeRandomLengthString(12));
    edit["edited"] = mark;
    const std::string text = edit.dump(in.ConsumeBool() ? 2 : -1);
    const std::size_t split = in.ConsumeIntegralInRange<std::size_t>(0, text.size());
    const auto delay = std::chrono::microseconds(in.ConsumeIntegralInRange(0, 3000));
    {
        FilePreferences prefs(path, std::chrono::milliseconds(0));
        std::thread editor([&] {
            std::this_thread::sleep_for(delay);
            const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            check(fd >= 0, "the editor could not open the file");
            check(::write(fd, text.data(), split) == static_cast<ssize_t>(split) &&
                      ::write(fd, text.data() + split, text.size() - split) ==
                          static_cast<ssize_t>(text.size() - split),
                  "the editor could not write the file");
            ::close(fd);
        });
        for (int step = 0; step < 8 && in.remaining_bytes() > 0; ++step) {
            if (in.ConsumeBool()) {
                prefs.addCount("learned", in.ConsumeRandomLengthString(8), 1);
            } else {
                prefs.setValue(in.ConsumeBool() ? "target" : "tone", fuzzedValue(in));
            }
            std::this_thread::sleep_for(
                std::chrono::microseconds(in.ConsumeIntegral<std::uint8_t>()));
        }
        prefs.flush();
        editor.join();
    }
    check(!std::filesystem::exists(path + ".corrupt"), "a hand edit in progress was put aside");
    const json after = json::parse(readAll(path), nullptr, false);
    check(after.is_object() && after.value("edited", json()) == mark, "a hand edit was undone");
}

void scriptLines(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t lf = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, lf - at);
        at = lf + 1;
        const auto event = tavrin::ime::tryout::parseScriptLine(line);
        if (!event) {
            continue;
        }
        using Kind = ScriptEvent::Kind;
        if (event->kind == Kind::Wait) {
            check(event->wait.count() >= 0 && event->wait <= std::chrono::hours(1),
                  "a wait outside 0 to 3600 s");
        }
        if (event->kind == Kind::Key) {
            check(event->key.keyCode >= 0, "a key spec gave a key without a code");
        }
        if (event->kind == Kind::Type || event->kind == Kind::Clipboard ||
            event->kind == Kind::Activate) {
            for (std::size_t i = 0; i < event->text.size(); ++i) {
                tavrin::ime::tryout::keyEventForCharacter(event->text.substr(i, 1));
            }
            if (!tavrin::isValidUtf8(event->text)) {
                continue;
            }
            const std::string word = line.substr(0, line.find(' '));
            const auto again =
                tavrin::ime::tryout::parseScriptLine(word + " " + json(event->text).dump());
            check(again == event, "a text written as a JSON string reads back otherwise");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // Bit 0 as it always was, so that the seeds keep their meaning; bit 1 picks the hand edit.
    const auto mode = in.ConsumeIntegral<std::uint8_t>();
    if (mode & 1) {
        scriptLines(in.ConsumeRemainingBytesAsString());
    } else if (mode & 2) {
        handEditDuringWrites(in);
    } else {
        preferencesFile(in);
    }
    return 0;
}
