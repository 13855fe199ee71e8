#include <Python.h>

int main(int, char**)
{
    return 0;
}
