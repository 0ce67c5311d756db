// What the leak checker of a sanitizer build is told to leave out. fontconfig keeps the character
// sets of every face it has read in a cache of its own for the life of the process (only FcFini
// frees it, and nothing may call that while pango can still ask); the receipt faces are read into
// it once. Without sanitizers nothing calls this function.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
