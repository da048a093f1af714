#pragma once

#include "core/sharedstate/OperationHistoryRepository.hpp"

namespace quorvex {

// The one recovery of the journals that runs which move or rename the user's items leave when
// they are cut short (RenameJournal, MoveJournal, in their present and earlier forms).
//
// Items under hidden names go back to visible ones: to the names their intact entries give, and,
// in every folder the journal names, any hidden name of ours whatever the entries say. Moved
// items are looked for where each was meant to go, by its identity. The history then holds what
// the run did: the record of the items that carry their new names or were moved, or, for an
// undo that was cut short, a record of what is still to undo (marked undone once nothing is).
//
// A journal goes only once every folder it names was reached and nothing of it remains; one
// whose folders are missing (a volume unplugged, a folder renamed) stays as it is and is tried
// again at the next start; a damaged one that was applied as far as it could be read is kept
// aside. Never throws; what it did goes to the log.
namespace JournalRecovery {

void recoverInterrupted(const OperationHistoryRepository& history);

}  // namespace JournalRecovery

}  // namespace quorvex
