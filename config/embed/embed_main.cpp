// Placeholder until the embed step lands.
int main() { return 1; }
