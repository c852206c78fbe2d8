// Wrapper entry: start and end; the commands arrive with the configuration.
int wmain(int, wchar_t**) { return 0; }
