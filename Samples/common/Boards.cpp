// Board count and selection, opening, the error report, the close step and the exit.

#include "FrameInternal.h"
#include <zorvel48/RtApi.h>

namespace sample {
namespace {

// Counts the boards; false when the program has nothing to work on and must end.
bool CountBoards(uint8_t& count)
{
    const int16_t status = i_Zorvel48_GetNumberOfBoards(&count);
    if (status != 0) {
        ReportFailedCall("i_Zorvel48_GetNumberOfBoards", status);
        return false;
    }
    RtPrintf("i_Zorvel48_GetNumberOfBoards OK\n");
    if (count == 0) {
        RtPrintf("No board found.\n");
        return false;
    }
    return true;
}

}  // namespace

void ReportError(uint64_t handle)
{
    RtPrintf("%s \n", pc_Zorvel48_GetLastError(handle));
}

void ReportFailedCall(const char* function, int16_t status, int card)
{
    if (card >= 0) RtPrintf("Card #%d: ", card);
    RtPrintf("%s failed with code %d\n", function, status);
}

bool Ok(uint64_t handle, int16_t status)
{
    if (status == 0) return true;
    ReportError(handle);
    return false;
}

bool OkWithLine(uint64_t handle, int16_t status, const char* callText, const OkLine& line)
{
    if (!Ok(handle, status)) return false;
    size_t nameLength = 0;
    while (callText[nameLength] != 0 && callText[nameLength] != ' ' && callText[nameLength] != '(') ++nameLength;
    if (line.blankLineBefore) RtPrintf("\n");
    if (line.card >= 0) RtPrintf("Card #%d: ", line.card);
    RtPrintf("%.*s OK%s\n", static_cast<int>(nameLength), callText, line.spaceBeforeLineEnd ? " " : "");
    return true;
}

bool Cards::Open(uint8_t card)
{
    const int16_t status = i_Zorvel48_OpenBoardViaIndex(card, &handles_[card]);
    if (status != 0) {
        ReportFailedCall("i_Zorvel48_OpenBoardViaIndex", status, card);
        return false;
    }
    opened_[card] = true;
    RtPrintf("Card #%d: i_Zorvel48_OpenBoardViaIndex OK\n", card);
    return true;
}

bool SelectCards(Cards& cards, uint8_t chosenCard)
{
    uint8_t count = 0;
    if (!CountBoards(count)) return false;
    if (chosenCard == NO_CARD_CHOSEN) {
        cards.first_ = 0;
        cards.end_ = count;
        // The handle table has one entry per card index 0 to 7; the driver may count more boards.
        if (count > MAX_SAMPLE_CARDS) {
            RtPrintf("%d boards found, using the first %d.\n", count, MAX_SAMPLE_CARDS);
            cards.end_ = MAX_SAMPLE_CARDS;
        }
        return true;
    }
    if (chosenCard >= count) {
        RtPrintf("Card with index %d does not exist.\n", chosenCard);
        return false;
    }
    cards.first_ = chosenCard;
    cards.end_ = static_cast<uint8_t>(chosenCard + 1);
    RtPrintf("Card #%d is selected.\n", chosenCard);
    return true;
}

// A card that was never opened has no handle of its own: entry 0 would name board 0.
void CloseCards(const Cards& cards)
{
    for (uint8_t card : cards) {
        if (!cards.opened_[card]) continue;
        const int16_t status = i_Zorvel48_CloseBoard(cards.handles_[card]);
        if (status != 0)
            RtPrintf("i_Zorvel48_CloseBoards failed with code %d\n", status);
        else
            RtPrintf("Card #%d: i_Zorvel48_CloseBoard OK\n", card);
    }
}

void RunOptionProgram(int argc, char** argv, const OptionProgram& program, bool (*body)(Cards& cards))
{
    PrintVersionBanner();
    PrintOptionBanner(program.banner);
    uint8_t chosenCard = NO_CARD_CHOSEN;
    // Options are parsed before the boards are counted, so /? and wrong values end the program
    // without any board being needed.
    ParseOptions(argc, argv, program, chosenCard);
    Cards cards;
    if (SelectCards(cards, chosenCard)) {
        // The result of body is not used: the failed call has already been reported, and the close
        // step has to run either way.
        body(cards);
        CloseCards(cards);
    }
    // Ending the process here is what keeps the [[noreturn]] promise. The exit code is 0 whether
    // or not body succeeded.
    ExitProcess(0);
}

void RunFixedProgram(const Banner& banner, bool (*body)(uint64_t handle))
{
    PrintVersionBanner();
    PrintFixedBanner(banner);
    uint8_t count = 0;
    if (CountBoards(count)) {
        uint64_t handle = 0;
        const int16_t status = i_Zorvel48_OpenBoardViaIndex(0, &handle);
        if (status != 0) {
            ReportFailedCall("i_Zorvel48_OpenBoardViaIndex", status);
        } else {
            RtPrintf("i_Zorvel48_OpenBoardViaIndex OK\n");
            body(handle);
            const int16_t closed = i_Zorvel48_CloseBoard(handle);
            if (closed != 0)
                RtPrintf("i_Zorvel48_CloseBoards failed with code %d\n", closed);
            else
                RtPrintf("\ni_Zorvel48_CloseBoard OK\n");
        }
    }
    ExitProcess(0);
}

}  // namespace sample
