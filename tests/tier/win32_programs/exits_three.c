/* Ends with its own exit code: the runner must hand it back unchanged. */
int main(void) { return 3; }
