#pragma once
// The hosted program scans the tree once before it waits for a device, so
// that a run bound to fail (no files, a table too full, a path too long, a
// file too large, a directory that cannot be read, an image larger than the
// card) is refused at once, with the words and exit code it would have had
// after detection. A person with no device attached, or the wrong cable,
// would otherwise wait at detection for nothing. A source path typed with
// a blank, which no file request can carry whole, is refused as the run
// would end on its first file. An image larger than any card, which the
// run takes without /Y, is told of before the wait.

namespace talverin {

struct Program;

// Returns with the table area as a run finds it before its scan, so the
// scan after the link opens works on a fresh table and sends what it finds
// then. Ends the program as the scan would, when the scan refuses the tree.
void check_tree_before_link(Program& program);

}  // namespace talverin
