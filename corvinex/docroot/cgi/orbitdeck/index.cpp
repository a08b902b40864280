// The OrbitDeck dashboard-connection endpoint (CGI).
#include <csignal>

int main(int, char**) {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGFPE, SIG_IGN);
    return 0;
}
