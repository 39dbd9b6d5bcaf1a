// Drives Debian's firefox-esr with the Tessaly extension for the end-to-end test, over WebDriver
// BiDi (puppeteer-core). The extension is installed as a temporary add-on; the test CA goes into
// the profile's own NSS database (cert9.db). The pages are those of pages.mjs.
//
// Talks JSON lines: stdout reports events ({"event":"ready",...}, {"event":"request",...},
// {"event":"visited",...}, {"event":"badge",...}, {"event":"killed",...}); stdin takes
// "visit https", "visit http", "badge", "revoke" (takes the extension's access to all sites
// away, as a user can), "kill-host" (ends the native host the browser started) and "quit".
//
// Usage: node drive-firefox.mjs WORK_FOLDER PROFILE_FOLDER EXTENSION_FOLDER
// HOME, XDG_RUNTIME_DIR and XDG_CONFIG_HOME come from the environment and reach the browser
// and the native host it starts.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import readline from 'node:readline';
import puppeteer from 'puppeteer-core';
import {prepare, say, startDisplay, trustInNss, visit} from './pages.mjs';

const [work, profile, extensionFolder] = process.argv.slice(2);
const executablePath = process.env.TESSALY_FIREFOX || '/usr/bin/firefox-esr';
const EXTENSION_ID = 'browser@tessaly.net';
const ALL_SITES = {origins: ['<all_urls>']};

// The built extension plus a script of the test's own in its background, which reports the
// badge's title to the driver and takes commands from it over loopback HTTP: WebDriver BiDi does
// not reach an extension's background, nor navigate to its pages.
function extensionWithProbe(probeOrigin) {
  const copy = path.join(work, 'extension');
  fs.cpSync(extensionFolder, copy, {recursive: true});
  const manifestPath = path.join(copy, 'manifest.json');
  const manifest = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
  manifest.background.scripts.push('probe.js');
  fs.writeFileSync(manifestPath, JSON.stringify(manifest));
  // It shares the background's global scope, so it sees the reconnect delay and counts the
  // extension's console notes.
  fs.writeFileSync(path.join(copy, 'probe.js'), `
let probeNotes = 0;
const probeInfo = console.info;
console.info = (...args) => {
  ++probeNotes;
  probeInfo.apply(console, args);
};
(async () => {
  for (;;) {
    let command = '';
    try {
      const title = await browser.action.getTitle({});
      const answer = await fetch(${JSON.stringify(probeOrigin)} + '/probe?title=' +
                                 encodeURIComponent(title) + '&delay=' + reconnectDelay +
                                 '&notes=' + probeNotes);
      command = await answer.text();
    } catch (e) {}
    if (command === 'revoke')
      await browser.permissions.remove(${JSON.stringify(ALL_SITES)}).catch(() => {});
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
})();
`);
  return copy;
}

// Holds the probe's last report and hands it the next command.
function serveProbe() {
  const probe = {title: '', delay: 0, notes: 0, commands: []};
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    probe.title = url.searchParams.get('title') ?? probe.title;
    probe.delay = Number(url.searchParams.get('delay'));
    probe.notes = Number(url.searchParams.get('notes'));
    res.writeHead(200, {'Content-Type': 'text/plain', 'Access-Control-Allow-Origin': '*',
                        'Cache-Control': 'no-store'});
    res.end(probe.commands.shift() || '');
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      probe.server = server;
      probe.origin = `http://127.0.0.1:${server.address().port}`;
      resolve(probe);
    });
  });
}

// Ends the native hosts this browser started, found among its own descendants only.
function killHosts(pid) {
  let count = 0;
  const children = (parent) => {
    const found = [];
    try {
      for (const task of fs.readdirSync(`/proc/${parent}/task`)) {
        const text = fs.readFileSync(`/proc/${parent}/task/${task}/children`, 'utf8');
        found.push(...text.split(/\s+/).filter(Boolean).map(Number));
      }
    } catch (e) {
      // Ended meanwhile.
    }
    return found;
  };
  const walk = (parent) => {
    for (const child of children(parent)) {
      let name = '';
      try {
        name = fs.readFileSync(`/proc/${child}/comm`, 'utf8').trim();
      } catch (e) {}
      if (name.startsWith('tessaly-native')) {
        process.kill(child, 'SIGKILL');
        ++count;
      } else {
        walk(child);
      }
    }
  };
  walk(pid);
  return count;
}

let xvfb = null;

async function main() {
  const {ca, clips, secure, plain} = await prepare(work);
  fs.mkdirSync(profile, {recursive: true});
  trustInNss(profile, ca);
  xvfb = await startDisplay();

  const probe = await serveProbe();
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath,
    headless: false,
    userDataDir: profile,
    env: process.env,
    protocolTimeout: 120000,
    timeout: 120000,
    extraPrefsFirefox: {'media.autoplay.default': 0},
  });
  const id = await browser.installExtension(extensionWithProbe(probe.origin));
  const page = (await browser.pages())[0] || await browser.newPage();
  say({event: 'ready', https: secure.origin, http: plain.origin, clips, ca, extension: id});

  const lines = readline.createInterface({input: process.stdin});
  for await (const line of lines) {
    const [command, scheme] = line.trim().split(/\s+/);
    if (command === 'quit')
      break;
    if (command === 'visit') {
      const origin = scheme === 'https' ? secure.origin : plain.origin;
      say(await visit(page, origin + '/page.html', scheme));
    } else if (command === 'badge') {
      say({event: 'badge', title: probe.title, delay: probe.delay, notes: probe.notes});
    } else if (command === 'revoke') {
      probe.commands.push('revoke');
    } else if (command === 'kill-host') {
      say({event: 'killed', count: killHosts(browser.process().pid)});
    }
  }
  await browser.close().catch(() => {});
  secure.server.close();
  plain.server.close();
  probe.server.close();
  if (xvfb)
    xvfb.kill();
  process.exit(0);
}

main().catch((error) => {
  process.stderr.write(String(error && error.stack || error) + '\n');
  // The display started here must not outlive a failed run.
  if (xvfb)
    xvfb.kill();
  process.exit(1);
});
