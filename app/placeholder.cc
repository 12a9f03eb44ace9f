// Start-up and setup run.
