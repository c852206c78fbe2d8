# Sources of the setup frame: application object, command line, dialogs, sequence.
set(KVD_SETUP_SOURCES
)
