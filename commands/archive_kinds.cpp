/*
 * Answers questions about archive kinds from the header's tables and runs the convert menu, whose
 * loop passes each lower-cased key through ChoiceForKey until one names a conversion.
 */
#include "commands/archive_kinds.h"

#include "dos/drives/failure.h"
#include "platform/console.h"
#include "screen/main_screen.h"
#include "screen/palette.h"
#include "screen/restart.h"
#include "screen/text.h"

namespace commands {

std::optional<ArchiveKind> KindFromName(std::string_view name) {
    // Checked first because size() - 3 would wrap round for a shorter name.
    if (name.size() < 3) {
        throw dos::Failure(dos::FailureCode::IllegalFunctionCall,
                           "the last three characters of \"" + std::string(name) + "\"");
    }
    const std::string last = screen::LowerCase(name.substr(name.size() - 3));
    for (const ArchiveKind kind : kArchiveKinds) {
        if (last == Extension(kind)) return kind;
    }
    return std::nullopt;
}

std::string_view Words(ArchiveKind kind, ArchiveOperation operation) {
    const ToolWords& words = ToolTable(kind);
    switch (operation) {
        case ArchiveOperation::View: return words.ViewWords;
        case ArchiveOperation::Type: return words.TypeWords;
        case ArchiveOperation::Extract: return words.ExtractWords;
        // Create leaves the switch for the return below, so the function ends in a return whatever
        // the value.
        case ArchiveOperation::Create: break;
    }
    return words.CreateWords;
}

std::optional<ConversionChoice> ChoiceForKey(std::string_view lower_case_key) {
    for (const ConversionChoice& choice : kConversionChoices) {
        // The size test guards the index: an empty key text matches nothing, nor does a longer
        // one.
        if (lower_case_key.size() == 1 && lower_case_key[0] == choice.key) return choice;
    }
    return std::nullopt;
}

ConversionChoice ConversionMenu(platform::Console& console, const screen::Palette& palette) {
    screen::ClearMessageArea(console, palette);
    console.SetColors(palette.TextColor, 0);
    for (std::size_t i = 0; i < kConversionMenuRows.size(); ++i) {
        // The index 0 to 2 gives rows 20 to 22.
        console.MoveCursor(20 + static_cast<int>(i), 21);
        console.WriteText(kConversionMenuRows[i]);
    }
    console.MoveCursor(23, 66);
    console.WriteText(kConversionMenuEscape);
    for (;;) {
        const std::string key = screen::LowerCase(console.PollKey());
        // "m" is outside the table's a to l, so it is handled here, by entering the redraw restart
        // point.
        if (key == "m") screen::EnterRestart(screen::RestartPoint::Redraw);
        if (const auto choice = ChoiceForKey(key)) return *choice;
    }
}

}  // namespace commands
