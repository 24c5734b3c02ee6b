#!/usr/bin/env bash
# Prepares what the end-to-end tests need beyond Debian packages (the browser driver from npm).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -f tests/e2e/package.json ]; then
  if [ ! -d tests/e2e/node_modules/playwright-core ]; then
    (cd tests/e2e && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --silent)
  fi
fi
