// Drives the system's Chromium with the Tessaly extension for the end-to-end test.
//
// Serves a page over HTTPS (a test CA made here, trusted in the user's NSS database) and over
// plain HTTP (pages.mjs). Talks JSON lines: stdout reports events ({"event":"ready",...},
// {"event":"request",...}, {"event":"visited",...}, {"event":"badge",...}), stdin takes
// "visit https", "visit http", "badge" and "quit".
//
// Usage: node drive.mjs WORK_FOLDER USER_DATA_DIR EXTENSION_FOLDER
// HOME, XDG_RUNTIME_DIR and XDG_CONFIG_HOME come from the environment and reach the browser
// and the native host it starts.
import path from 'node:path';
import readline from 'node:readline';
import {chromium} from 'playwright-core';
import {prepare, say, startDisplay, trustInNss, visit} from './pages.mjs';

const [work, userDataDir, extension] = process.argv.slice(2);
const executablePath = process.env.TESSALY_CHROMIUM || '/usr/bin/chromium';

let xvfb = null;

async function main() {
  const {ca, clips, secure, plain} = await prepare(work);
  // Chromium on Linux trusts what the user's NSS database trusts: ~/.pki/nssdb.
  trustInNss(path.join(process.env.HOME, '.pki', 'nssdb'), ca);
  xvfb = await startDisplay();

  const args = [`--disable-extensions-except=${extension}`, `--load-extension=${extension}`,
                '--no-first-run', '--no-default-browser-check', '--autoplay-policy=no-user-gesture-required',
                '--disable-features=DisableLoadExtensionCommandLineSwitch'];
  if (process.getuid && process.getuid() === 0)
    args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath,
    headless: false,
    args,
    ignoreDefaultArgs: ['--disable-extensions', '--disable-component-extensions-with-background-pages'],
    env: process.env,
  });
  let worker = context.serviceWorkers()[0];
  if (!worker)
    worker = await context.waitForEvent('serviceworker', {timeout: 30000});
  const page = context.pages()[0] || await context.newPage();
  say({event: 'ready', https: secure.origin, http: plain.origin, clips, ca,
       extension: worker.url()});

  const finish = async () => {
    await context.close().catch(() => {});
    secure.server.close();
    plain.server.close();
    if (xvfb)
      xvfb.kill();
    process.exit(0);
  };
  const lines = readline.createInterface({input: process.stdin});
  for await (const line of lines) {
    const [command, scheme] = line.trim().split(/\s+/);
    if (command === 'quit')
      break;
    if (command === 'visit') {
      const origin = scheme === 'https' ? secure.origin : plain.origin;
      say(await visit(page, origin + '/page.html', scheme));
    } else if (command === 'badge') {
      const title = await worker.evaluate(() => chrome.action.getTitle({}));
      say({event: 'badge', title});
    }
  }
  await finish();
}

main().catch((error) => {
  process.stderr.write(String(error && error.stack || error) + '\n');
  // The display started here must not outlive a failed run.
  if (xvfb)
    xvfb.kill();
  process.exit(1);
});
