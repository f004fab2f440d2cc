# Run after the web build links the page: SHA256SUMS beside it gives the page with its SHA-256,
# as `sha256sum -c` reads it.
get_filename_component(name ${PAGE} NAME)
file(SHA256 ${PAGE} sum)
file(WRITE ${OUTPUT} "${sum}  ${name}\n")
