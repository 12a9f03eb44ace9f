// Console and host services; filled in by the terminal implementation.
