/*
 * Turns a runner call into a list of argument words and back again, so the writer and the reader
 * here have to agree on each option's spelling and operands. The writer checks nothing. The reader
 * fills a call word by word, then tests which options may stand together, and yields no call at
 * all on the first thing it cannot take. Both sides walk one table of step commands, and numbers
 * go through one strict parser.
 */
#include "RunnerCodec.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace {
// A whole word's number within [least, most].
template <class Number>
std::optional<Number> NumberOf(const std::string& word, Number least, Number most) {
    Number value{};
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // The end check refuses trailing characters: "12x" parses as 12 but stops at the x. A number
    // too large for the type comes back as an error, and from_chars skips no leading space or plus
    // sign.
    if (word.empty() || error != std::errc() || end != word.data() + word.size() || value < least ||
        value > most)
        return std::nullopt;
    return value;
}

// The options of the steps of a file converted in pieces, and the commands they give.
template <class Call>
auto PieceCommands(Call& call) {
    using Command = decltype(&call.splitCommand);
    // The pointer type follows the constness of the call: the writer gets pointers to const lists,
    // the reader ones it can fill. They point into the call itself, so it must outlive the table.
    return std::array<std::pair<const char*, Command>, 5>{{{"--split-command", &call.splitCommand},
                                                           {"--piece-command", &call.pieceCommand},
                                                           {"--sound-command", &call.soundCommand},
                                                           {"--join-command", &call.joinCommand},
                                                           {"--mux-command", &call.muxCommand}}};
}

// Pads the nanoseconds to nine digits, so 5 s and 42 ns give "5.000000042". Needs tv_nsec from 0
// to 999,999,999: ten digits would wrap the unsigned padding count.
std::string TimeText(const timespec& time) {
    std::string nanoseconds = std::to_string(time.tv_nsec);
    return std::to_string(time.tv_sec) + "." + std::string(9 - nanoseconds.size(), '0') +
           nanoseconds;
}
}  // namespace

std::optional<timespec> ReadFileTime(const std::string& text) {
    const std::size_t point = text.find('.');
    if (point == std::string::npos) return std::nullopt;
    const auto seconds = NumberOf<long long>(text.substr(0, point), -(1LL << 62), 1LL << 62);
    // The digits after the point are a whole count of nanoseconds, not a decimal fraction: "12.5"
    // means 12 s and 5 ns.
    const auto nanoseconds = NumberOf<long>(text.substr(point + 1), 0, 999'999'999);
    if (!seconds || !nanoseconds) return std::nullopt;
    return timespec{time_t(*seconds), *nanoseconds};
}

std::vector<std::string> RunnerArguments(const RunnerCall& call) {
    std::vector<std::string> arguments{"--protocol", std::to_string(RunnerProtocol::Version)};
    if (call.programFd) arguments.push_back("--program-fd");
    // The options inside are written only along with a final name, since the reader refuses them
    // without one.
    if (call.finalName) {
        arguments.insert(arguments.end(), {"--result", *call.finalName});
        if (!call.hiddenName.empty())
            arguments.insert(arguments.end(), {"--hidden", call.hiddenName});
        if (call.copyIn) arguments.push_back("--copy-in");
        if (call.placedList) arguments.push_back("--placed");
        if (call.dates)
            arguments.insert(arguments.end(), {"--dates", TimeText(call.dates->first),
                                               TimeText(call.dates->second)});
        if (call.mostBytes > 0)
            arguments.insert(arguments.end(), {"--most-bytes", std::to_string(call.mostBytes)});
        if (call.numbered) arguments.push_back("--numbered");
    }
    if (call.progress) arguments.push_back("--progress");
    if (call.caller > 0) {
        arguments.insert(arguments.end(), {"--caller", std::to_string(call.caller)});
        if (call.endsWithCaller) arguments.push_back("--ends-with-caller");
    }
    if (call.pieces > 0) {
        arguments.insert(arguments.end(), {"--pieces", std::to_string(call.pieces)});
        for (const auto& [option, command] : PieceCommands(call)) {
            if (command->empty()) continue;
            // The word count goes first so that the reader takes the words blindly: a "--" or
            // "--result" among them is not mistaken for an option.
            arguments.insert(arguments.end(), {option, std::to_string(command->size())});
            arguments.insert(arguments.end(), command->begin(), command->end());
        }
    }
    arguments.push_back("--");
    arguments.insert(arguments.end(), call.command.begin(), call.command.end());
    return arguments;
}

std::optional<RunnerCall> ReadRunnerArguments(int count, const char* const* arguments) {
    // The count is tested before the words are touched. A malformed version gives an empty
    // optional, which equals no number, so it is refused like a different version.
    if (count < 3 || std::strcmp(arguments[1], "--protocol") != 0 ||
        NumberOf<int>(arguments[2], 1, 1 << 30) != RunnerProtocol::Version)
        return std::nullopt;
    RunnerCall call;
    int at = 3;
    // The next argument, as the value of the option before it.
    auto value = [&](std::string& into) {
        // With no word left, the option's branch fails and the chain falls through to the final
        // refusal. On success `at` rests on the value, and the loop's own step moves past it.
        if (at + 1 >= count) return false;
        into = arguments[++at];
        return true;
    };
    const auto commands = PieceCommands(call);
    for (; at < count && std::strcmp(arguments[at], "--") != 0; ++at) {
        const std::string option = arguments[at];
        std::string first, second;
        if (option == "--program-fd") {
            call.programFd = true;
        } else if (option == "--result" && value(first)) {
            call.finalName = first;
        } else if (option == "--hidden" && value(first)) {
            call.hiddenName = first;
        } else if (option == "--copy-in") {
            call.copyIn = true;
        } else if (option == "--placed") {
            call.placedList = true;
        } else if (option == "--numbered") {
            call.numbered = true;
        } else if (option == "--progress") {
            call.progress = true;
        } else if (option == "--caller" && value(first)) {
            const auto caller = NumberOf<long>(first, 1, 1L << 30);
            if (!caller) return std::nullopt;
            call.caller = *caller;
        } else if (option == "--ends-with-caller") {
            call.endsWithCaller = true;
        } else if (option == "--most-bytes" && value(first)) {
            // Zero is refused here because in the call it stands for no bound.
            const auto most = NumberOf<long long>(first, 1, 1LL << 62);
            if (!most) return std::nullopt;
            call.mostBytes = *most;
        } else if (option == "--pieces" && value(first)) {
            const auto pieces = NumberOf<int>(first, 2, PieceFd::MostPieces);
            if (!pieces) return std::nullopt;
            call.pieces = *pieces;
        } else if (const auto step =
                       std::find_if(commands.begin(), commands.end(),
                                    [&](const auto& named) { return option == named.first; });
                   step != commands.end() && value(first)) {
            // `at` is on the count word, so with 12 arguments and `at` 8, at most 3 words can
            // follow. A step given twice is refused, not appended to.
            const auto words = NumberOf<int>(first, 1, count - at - 1);
            if (!words || !step->second->empty()) return std::nullopt;
            for (int word = 0; word < *words; ++word) step->second->emplace_back(arguments[++at]);
        } else if (option == "--dates" && value(first) && value(second)) {
            const auto accessed = ReadFileTime(first), modified = ReadFileTime(second);
            if (!accessed || !modified) return std::nullopt;
            call.dates = {*accessed, *modified};
        } else {
            return std::nullopt;
        }
    }
    // Steps over the "--". If there was none, `at` is already at the end, the command stays empty
    // and the call is refused below.
    for (++at; at < count; ++at) call.command.emplace_back(arguments[at]);
    const bool resultOptions = !call.hiddenName.empty() || call.copyIn || call.placedList ||
                               call.dates || call.mostBytes > 0 || call.numbered;
    if (call.command.empty() || call.command.front().empty() ||
        (resultOptions && !call.finalName) || (call.copyIn && call.hiddenName.empty()) ||
        (call.endsWithCaller && call.caller <= 0) || (call.numbered && !call.progress))
        return std::nullopt;
    // Pieces are encoded and joined into a result, with the steps that do that.
    const bool someStep = std::any_of(commands.begin(), commands.end(),
                                      [](const auto& named) { return !named.second->empty(); });
    // One step command without a piece count is refused too. Sound and mux may be absent, as for a
    // source without sound.
    if ((call.pieces > 0 || someStep) &&
        (call.pieces == 0 || !call.finalName || call.splitCommand.empty() ||
         call.pieceCommand.empty() || call.joinCommand.empty()))
        return std::nullopt;
    return call;
}
