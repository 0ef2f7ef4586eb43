// Calls show_version to print the version lines, then returns 0 as the exit code.
void show_version();

int main() {
    show_version();
    return 0;
}
