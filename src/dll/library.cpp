// tsrecorder's shared library holds nothing of its own: every export lives
// in the core, pulled in whole, and the export list names what is visible.
