// Lints the Firefox extension as the add-on store does (web-ext lint) and fails on any error and
// on any warning but those that only say older Firefox versions ignore a key: the extension still
// runs on them, without that key.
//
// Usage: node lint.mjs EXTENSION_FOLDER
import {execFileSync} from 'node:child_process';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const IGNORED_BY_OLDER_VERSIONS = new Set(['KEY_FIREFOX_UNSUPPORTED_BY_MIN_VERSION',
                                           'KEY_FIREFOX_ANDROID_UNSUPPORTED_BY_MIN_VERSION']);

let output;
try {
  output = execFileSync(path.join(here, 'node_modules', '.bin', 'web-ext'),
                        ['lint', '--no-config-discovery', '--output', 'json', '--source-dir',
                         process.argv[2]],
                        {encoding: 'utf8', env: {...process.env, NO_UPDATE_NOTIFIER: '1'}});
} catch (error) {
  // Errors make web-ext end with a failure; its report is still on stdout.
  output = error.stdout || '';
}
const report = JSON.parse(output.slice(output.indexOf('{')));
let failed = false;
for (const kind of ['errors', 'warnings', 'notices']) {
  for (const item of report[kind] || []) {
    const accepted = kind === 'notices' ||
                     (kind === 'warnings' && IGNORED_BY_OLDER_VERSIONS.has(item.code));
    failed = failed || !accepted;
    console.log(`${accepted ? 'accepted' : 'FAILED'} ${kind}: ${item.code}: ${item.description}`);
  }
}
console.log(failed ? 'lint failed' : 'lint passed');
process.exit(failed ? 1 : 0);
