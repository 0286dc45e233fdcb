#pragma once

namespace vorlith::platform {

// Whether the file descriptor `fd` is the stream systemd connected to journald for this
// process: systemd names that stream's device and inode in JOURNAL_STREAM ("DEV:INODE"), and a
// process that still writes to it may send its records to journald directly instead, with
// their fields. The variable alone says nothing: children inherit it with their output sent
// elsewhere (a terminal, a file, a pipe).
bool isJournalStream(int fd);

}  // namespace vorlith::platform
