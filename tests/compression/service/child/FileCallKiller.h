#pragma once

// The kill switch of a crash test's child process (FileCallKiller.cpp): the
// process ends with SIGKILL just before its `call`-th call, counted from
// now, that changes the file system (an open for writing, a write to a
// regular file, a sync, a rename, a link or unlink, a new folder or a change
// of attributes). disarm() stops counting and answers how many such calls
// were made since arm().
namespace FileCallKiller {

void arm(long call);
long disarm();

} // namespace FileCallKiller
