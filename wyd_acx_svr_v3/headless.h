// `wyd_acx_svr_v3 --headless`: the request service alone, in the foreground,
// over plain HTTP. SIGINT and SIGTERM stop it orderly.
#pragma once

int RunHeadless(int argc, char** argv);
