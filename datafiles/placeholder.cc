// The package file catalogue and phases.
