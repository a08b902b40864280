# The layers of lib/, bottom first: one static library each.
#
# A layer lists its modules: paths under lib/<layer>/ without extension (the
# folder is the target name without "velora_"); a module is
# X.h, X.cpp and everything under X/. A layer links the layers it names under
# BELOW (and so everything beneath them) and, PRIVATE, the third-party
# libraries its sources include. Each layer's headers are published through a
# tree of its own (build/layers/<target>/), so a source sees only the headers
# of its own layer and of the layers below: an include that points upward
# fails to compile. `internal.h` headers are never published; the module beside
# which one lives includes it by its relative name.
#
# A new module goes into the MODULES of its layer; a file of lib/ that no layer
# claims stops the configuration.

velora_layer(velora_base
  # values and errors
  MODULES
    Velora/Value Velora/Memory Velora/Exception Velora/Errno Velora/Result
    Velora/Hooks Velora/Finally Velora/Destruct Velora/Carp Velora/Regex Velora/Context
    Velora/OrDie Velora/Rounding Velora/Registrars Velora/Text Velora/Errors/Base Velora/Start/Base
  THIRD_PARTY Threads::Threads)

velora_layer(velora_system
  # system facts, encoding and file primitives
  BELOW velora_base
  MODULES
    Velora/Syscall Velora/Sys Velora/Rand Velora/TimeHiRes Velora/Time
    Velora/Validate Velora/DateUtils Velora/LoadModule Velora/Imports
    Velora/ConfigFiles Velora/Config/LoadVlConf Velora/BinCheck Velora/Parser
    Velora/JSON Velora/UTF8 Velora/Encoder Velora/HTTP/QueryString Velora/IxHash
    Velora/Set Velora/SV Velora/AdminBin
    Velora/Autodie Velora/FHUtils Velora/FileUtils Velora/Fcntl Velora/Mkdir
    Velora/Umask Velora/LoadFile Velora/Buffer Velora/Signal
    Velora/ICU Velora/VLDATA
    Velora/Errors/System Velora/Start/System
  THIRD_PARTY
    PkgConfig::PCRE2        # Velora/Validate/Time
)

velora_layer(velora_locking
  # locks and transactions
  BELOW velora_system
  MODULES
    Velora/SafeFile Velora/SafeFileLock Velora/Inotify Velora/Hash
    Velora/Transaction Velora/Errors/Locking Velora/Start/Locking)

velora_layer(velora_services
  # token store, access control, form, logger, localization
  BELOW velora_locking
  MODULES
    Velora/Security Velora/IP Velora/API Corvinex/API Corvinex/ACLS
    Velora/Server Velora/Form Velora/Quota Velora/Logger Velora/Debug Velora/CarpReporter
    Velora/Locale Velora/Oakvane Velora/Cookies Velora/JS
    Velora/LocaleString Velora/Reseller Velora/Config/ConfigObj Velora/Config/RootOwned Velora/Component
    Velora/Notify Velora/AcctUtils
    Velora/Errors/Services Velora/Start/Services
  THIRD_PARTY
    OpenSSL::Crypto         # Velora/Security/Authn/ApiTokenRecord
)

velora_layer(velora_https
  # the outbound HTTPS client and the public-suffix list it checks names with
  BELOW velora_system
  MODULES
    Velora/HTTP/FastSSLVerify Velora/HTTP/Client Velora/PublicSuffix
    Velora/Errors/Https Velora/Start/Https
  THIRD_PARTY
    PkgConfig::CURL         # Velora/HTTP/FastSSLVerify
    OpenSSL::SSL            # Velora/HTTP/FastSSLVerify (the certificate-name check)
    OpenSSL::Crypto
    PkgConfig::IDN2         # Velora/PublicSuffix
)

velora_layer(velora_connection
  # the connection service
  BELOW velora_services velora_https
  MODULES
    Velora/ZEZazuvodur Velora/App Velora/Start/Connection)
