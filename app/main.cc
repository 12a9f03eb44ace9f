// Program entry of acctsetup.
int main() { return 0; }
