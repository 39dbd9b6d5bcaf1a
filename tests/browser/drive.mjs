// Drives the system's Chromium with the Tessaly extension for the end-to-end test.
//
// Serves a page over HTTPS (a test CA made here, trusted in the profile's NSS database) and over
// plain HTTP; each page plays /media/clip.mp4 from its own server, which answers it only with the
// page's Referer and the cookie the page set. Talks JSON lines: stdout reports events
// ({"event":"ready",...}, {"event":"request",...}, {"event":"visited",...}), stdin takes
// "visit https", "visit http" and "quit".
//
// Usage: node drive.mjs WORK_FOLDER USER_DATA_DIR EXTENSION_FOLDER
// HOME, XDG_RUNTIME_DIR and XDG_CONFIG_HOME come from the environment and reach the browser
// and the native host it starts.
import {execFileSync, spawn} from 'node:child_process';
import {randomBytes} from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import readline from 'node:readline';
import {chromium} from 'playwright-core';

const [work, userDataDir, extension] = process.argv.slice(2);
const executablePath = process.env.TESSALY_CHROMIUM || '/usr/bin/chromium';

function say(event) {
  process.stdout.write(JSON.stringify(event) + '\n');
}

function run(program, args) {
  try {
    execFileSync(program, args, {stdio: ['ignore', 'ignore', 'pipe']});
  } catch (error) {
    throw new Error(`${program} failed: ${error.stderr}`);
  }
}

function makeCertificates() {
  const at = (name) => path.join(work, name);
  fs.writeFileSync(at('server.ext'),
                   'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' +
                       'basicConstraints=CA:FALSE\n');
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj',
                  '/CN=Tessaly Test CA', '-addext', 'basicConstraints=critical,CA:TRUE',
                  '-addext', 'keyUsage=critical,keyCertSign,cRLSign', '-keyout', at('ca.key'),
                  '-out', at('ca.pem')]);
  run('openssl', ['req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1', '-keyout',
                  at('server.key'), '-out', at('server.csr')]);
  run('openssl', ['x509', '-req', '-in', at('server.csr'), '-CA', at('ca.pem'), '-CAkey',
                  at('ca.key'), '-CAcreateserial', '-days', '2', '-extfile', at('server.ext'),
                  '-out', at('server.pem')]);
  // Chromium on Linux trusts what the user's NSS database trusts: ~/.pki/nssdb.
  const nssdb = path.join(process.env.HOME, '.pki', 'nssdb');
  fs.mkdirSync(nssdb, {recursive: true});
  run('certutil', ['-d', 'sql:' + nssdb, '-N', '--empty-password']);
  run('certutil', ['-d', 'sql:' + nssdb, '-A', '-n', 'Tessaly Test CA', '-t', 'C,,', '-i',
                   at('ca.pem')]);
  return {key: fs.readFileSync(at('server.key')), cert: fs.readFileSync(at('server.pem'))};
}

// Large enough to pass the application's minimum size; each page's clip has its own size, since
// a size seen a moment ago is not offered again.
function makeClip(name, seconds) {
  const clip = path.join(work, name);
  run('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
                 `testsrc=duration=${seconds}:size=640x360:rate=25`, '-c:v', 'libx264',
                 '-preset', 'ultrafast', '-b:v', '3M', '-pix_fmt', 'yuv420p', '-movflags',
                 '+faststart', clip]);
  return clip;
}

function serve(scheme, clip, tls) {
  const cookieName = 'tessaly_' + scheme;
  const cookieValue = randomBytes(8).toString('hex');
  const body = fs.readFileSync(clip);
  let origin = '';
  const handler = (req, res) => {
    const url = new URL(req.url, origin);
    const page = origin + '/page.html';
    if (url.pathname === '/page.html') {
      res.writeHead(200, {
        'Content-Type': 'text/html; charset=utf-8',
        'Set-Cookie': `${cookieName}=${cookieValue}; Path=/; SameSite=Lax`,
        'Cache-Control': 'no-store',
      });
      res.end('<!doctype html><title>clip</title>' +
              '<video src="/media/clip.mp4" autoplay muted controls></video>');
      return;
    }
    if (url.pathname !== '/media/clip.mp4') {
      res.writeHead(404).end();
      return;
    }
    const allowed = req.headers.referer === page &&
                    (req.headers.cookie || '').split(/;\s*/).includes(`${cookieName}=${cookieValue}`);
    let status = allowed ? 200 : 403;
    let start = 0;
    let end = body.length - 1;
    const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range || '');
    if (allowed && range && (range[1] !== '' || range[2] !== '')) {
      if (range[1] === '') {
        start = Math.max(0, body.length - Number(range[2]));
      } else {
        start = Number(range[1]);
        if (range[2] !== '')
          end = Math.min(end, Number(range[2]));
      }
      status = start < body.length && start <= end ? 206 : 416;
    }
    say({event: 'request', scheme, method: req.method, path: url.pathname, status,
         referer: req.headers.referer || '', hasCookie: allowed, range: req.headers.range || '',
         userAgent: req.headers['user-agent'] || ''});
    if (status === 403 || status === 416) {
      res.writeHead(status, {'Content-Length': 0}).end();
      return;
    }
    const headers = {'Content-Type': 'video/mp4', 'Accept-Ranges': 'bytes',
                     'Content-Length': end - start + 1};
    if (status === 206)
      headers['Content-Range'] = `bytes ${start}-${end}/${body.length}`;
    res.writeHead(status, headers);
    res.end(req.method === 'HEAD' ? undefined : body.subarray(start, end + 1));
  };
  const server = tls ? https.createServer(tls, handler) : http.createServer(handler);
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      origin = `${scheme}://127.0.0.1:${server.address().port}`;
      resolve({server, origin});
    });
  });
}

// Xvfb on a free display when none is given: the extension's events need a headed browser.
function startDisplay() {
  if (process.env.DISPLAY)
    return Promise.resolve(null);
  return new Promise((resolve, reject) => {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten',
                                'tcp'], {stdio: ['ignore', 'ignore', 'inherit', 'pipe']});
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        process.env.DISPLAY = ':' + text.trim();
        resolve(xvfb);
      }
    });
    xvfb.on('exit', (code) => reject(new Error('Xvfb ended: ' + code)));
  });
}

// A navigation the browser's own start-up tab interrupts is tried again.
async function visit(page, url, scheme) {
  let failure = '';
  for (let attempt = 0; attempt < 3; ++attempt) {
    try {
      const response = await page.goto(url, {waitUntil: 'load', timeout: 30000});
      return {event: 'visited', scheme, status: response ? response.status() : 0};
    } catch (error) {
      failure = String(error.message || error).split('\n')[0];
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
  }
  return {event: 'visited', scheme, status: 0, failure};
}

let xvfb = null;

async function main() {
  fs.mkdirSync(work, {recursive: true});
  const tls = makeCertificates();
  const clips = {https: makeClip('https.mp4', 8), http: makeClip('http.mp4', 9)};
  const secure = await serve('https', clips.https, tls);
  const plain = await serve('http', clips.http, null);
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
  say({event: 'ready', https: secure.origin, http: plain.origin, clips, ca: path.join(work, 'ca.pem'),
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
