// What both browser drivers share: the test CA and the server certificate, the clips, the HTTPS
// and HTTP servers whose clip answers only with the page's Referer and cookie, a display of its
// own and the visit of a page. Events go to stdout as JSON lines.
import {execFileSync, spawn} from 'node:child_process';
import {randomBytes} from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';

export function say(event) {
  process.stdout.write(JSON.stringify(event) + '\n');
}

export function run(program, args) {
  try {
    execFileSync(program, args, {stdio: ['ignore', 'ignore', 'pipe']});
  } catch (error) {
    throw new Error(`${program} failed: ${error.stderr}`);
  }
}

export function makeCertificates(work) {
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
  return {key: fs.readFileSync(at('server.key')), cert: fs.readFileSync(at('server.pem')),
          ca: at('ca.pem')};
}

// Large enough to pass the application's minimum size; each page's clip has its own size, since
// a size seen a moment ago is not offered again.
export function makeClip(work, name, seconds) {
  const clip = path.join(work, name);
  run('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
                 `testsrc=duration=${seconds}:size=640x360:rate=25`, '-c:v', 'libx264',
                 '-preset', 'ultrafast', '-b:v', '3M', '-pix_fmt', 'yuv420p', '-movflags',
                 '+faststart', clip]);
  return clip;
}

export function serve(scheme, clip, tls) {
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

// Xvfb on a free display of its own, whatever DISPLAY says: the extension's events need a headed
// browser, and no other session's display may see it.
export function startDisplay() {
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
export async function visit(page, url, scheme) {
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

// Adds the test CA to an NSS database (made when missing): Chromium reads the user's ~/.pki/nssdb,
// Firefox its profile's cert9.db.
export function trustInNss(folder, ca) {
  fs.mkdirSync(folder, {recursive: true});
  if (!fs.existsSync(path.join(folder, 'cert9.db')))
    run('certutil', ['-d', 'sql:' + folder, '-N', '--empty-password']);
  run('certutil', ['-d', 'sql:' + folder, '-A', '-n', 'Tessaly Test CA', '-t', 'C,,', '-i', ca]);
}

// Everything a driver needs before its browser starts.
export async function prepare(work) {
  fs.mkdirSync(work, {recursive: true});
  const tls = makeCertificates(work);
  const clips = {https: makeClip(work, 'https.mp4', 8), http: makeClip(work, 'http.mp4', 9)};
  const secure = await serve('https', clips.https, tls);
  const plain = await serve('http', clips.http, null);
  return {ca: tls.ca, clips, secure, plain};
}
