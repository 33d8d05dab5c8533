// libTarsel.so itself: the archive tarsel_core linked whole. Nothing of its own.
