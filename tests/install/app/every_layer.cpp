// Linked with every object of every layer of the installed package; it needs to do nothing.
int main() {
    return 0;
}
