#pragma once
// Shared set-up of the benchmark executable.
#include <vector>

namespace bench {

struct Config {
    bool smoke = false;            // tiny sizes, each slow benchmark once
    int process_vault = 10000;     // the vault the bridge benchmarks use
    std::vector<int> load_sizes{1000, 10000, 50000};
};

const Config &config();

// Makes sure the current encryption service exists and reads the run's
// vaults (the bridge benchmarks lock and unlock it).
void ensure_current_service();

void register_crypto_benchmarks(const Config &cfg);
void register_storage_benchmarks(const Config &cfg);
void register_bridge_benchmarks(const Config &cfg);
void register_view_benchmarks(const Config &cfg);
void register_health_benchmarks(const Config &cfg);
void register_transfer_benchmarks(const Config &cfg);
void register_kdbx_benchmarks(const Config &cfg);
// Last: it installs and clears the current encryption service.
void register_session_benchmarks(const Config &cfg);
// Destroys the view (before the bridge and the application object go).
void release_view();

} // namespace bench
