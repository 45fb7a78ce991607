// The program's side of the page, placed inside orlet.js ahead of the compiled program (it sees
// the program's file system FS and memory HEAPU8, and the program's EM_ASM calls see it).
//
// - The working folder is kept in the browser. The program's working directory is
//   ORLET_FOLDER, a folder of Emscripten's IDBFS: its files are read from the browser's
//   IndexedDB before the program starts, so saves, loads and the autosave work there exactly as
//   in a desktop folder. Every change the program makes to a file of the folder (a save's rename
//   into place, a removal) is written to IndexedDB at once, for that file alone: a second tab
//   of the page has its own copy of the folder, and a whole-folder sync would remove the other
//   tab's new files. The other open tabs are told of each change and read it into their copy.
//   A write that fails is told in the message line.
// - Nothing is downloaded unless asked for: Ctrl+J and the Download control hand one file to
//   the browser (orletOfferDownload), the only way a file leaves the page.
// - Each tab keeps its own working text in localStorage, under a tab id kept in the tab's
//   sessionStorage (a reload keeps it, a new tab gets a new one). A new tab starts from the most
//   recently stored text of any tab; no tab ever writes another's entry. The unsaved text of a
//   tab that was closed becomes a file of the folder on the next start.
// - A program can come in the page's address: #src= and the text, compressed (deflate, raw) and
//   base64url-encoded. It goes into the code editor as a load, and only ever as editor text.
// - Texts the page gives the program (a dropped or opened file, a link's program, the system
//   clipboard's text for a paste) are copied in as bytes.

var ORLET_FOLDER = '/files';
var ORLET_TAB_KEY = 'orlet.tab';           // sessionStorage: this tab's id
var ORLET_TEXT_PREFIX = 'orlet.text.';     // localStorage: a tab's text, by tab id
var ORLET_OLD_TEXT_KEY = 'orlet.source';   // localStorage: the one text of earlier pages

// ---- The working folder in IndexedDB -----------------------------------------------------------

var orletUnlink = null; // the file system's own removal, which keeps nothing

var orletStorage = {
  read: false,     // the folder has been read from IndexedDB (or found unreadable)
  failure: null,   // why the folder could not be read at start-up, null when it was
  pending: {},     // paths whose state is still to be written to IndexedDB
  writing: false,  // a write to IndexedDB is under way
};

function orletAbsolute(path) {
  return PATH.normalize(path.charAt(0) === '/' ? path : FS.cwd() + '/' + path);
}

function orletInFolder(path) {
  return path.indexOf(ORLET_FOLDER + '/') === 0;
}

// A failure in a few words for the message line: a browser's named failure by its name
// (QuotaExceededError, NotAllowedError ...), which says it all, others by their message.
function orletErrorText(error) {
  if (!error) return 'unknown error';
  if (error.name && !/^(Error|TypeError|RangeError)$/.test(error.name)) return error.name;
  return String(error.message || error.name || error);
}

// Makes IndexedDB hold path as the folder holds it now: the file (and the folders above it), or
// nothing when it is gone. Several changes close together go out in one transaction.
function orletKeep(path) {
  path = orletAbsolute(path);
  if (!orletInFolder(path)) return;
  orletStorage.pending[path] = true;
  orletWritePending();
}

function orletWritePending() {
  if (orletStorage.writing) return;
  var paths = Object.keys(orletStorage.pending);
  if (paths.length === 0) return;
  orletStorage.pending = {};
  orletStorage.writing = true;
  orletWriteEntries(paths, function (error) {
    orletStorage.writing = false;
    if (error) orletTellKeepFailed(paths, error);
    else if (orletChannel) orletChannel.postMessage({ paths: paths });
    orletWritePending();
  });
}

// The page's other tabs, told of every change written, read it into their own copy of the
// folder: a file saved in one tab is there for Ctrl+L in the others at once, and a save of the
// same name in another tab then finds it taken instead of replacing it unseen.
var orletChannel = typeof BroadcastChannel === 'function' ? new BroadcastChannel('orlet.folder')
                                                          : null;
if (orletChannel) {
  orletChannel.onmessage = function (event) {
    var paths = event.data && event.data.paths;
    if (!Array.isArray(paths) || orletStorage.failure !== null || !orletStorage.read) return;
    paths = paths.filter(function (path) { return typeof path === 'string' && orletInFolder(path); });
    IDBFS.getDB(ORLET_FOLDER, function (error, db) {
      if (error) return;
      var transaction;
      try {
        transaction = db.transaction([IDBFS.DB_STORE_NAME], 'readonly');
      } catch (e) {
        return;
      }
      var store = transaction.objectStore(IDBFS.DB_STORE_NAME);
      paths.sort().forEach(function (path) {
        var request = store.get(path);
        request.onsuccess = function () { orletTakeChange(path, request.result); };
      });
    });
  };
}

// Another tab's change to path (entry as IndexedDB holds it now, undefined when removed) into
// this tab's folder, unless this tab changed the file later itself.
function orletTakeChange(path, entry) {
  var local = null;
  try {
    local = FS.stat(path);
  } catch (e) {
    local = null;
  }
  try {
    if (!entry) {
      if (local && FS.isFile(local.mode)) orletUnlink.call(FS, path);
    } else if (!local || local.mtime.getTime() < entry.timestamp.getTime()) {
      IDBFS.storeLocalEntry(path, entry, function () {});
    }
  } catch (e) {
    // the folder keeps its own copy
  }
}

// The entries IDBFS itself stores (its populate at start-up reads them back), in one
// transaction; done(error) once it has completed or failed.
function orletWriteEntries(paths, done) {
  var finished = false;
  function finish(error) {
    if (finished) return;
    finished = true;
    done(error);
  }
  IDBFS.getDB(ORLET_FOLDER, function (error, db) {
    if (error) return finish(error);
    var transaction;
    try {
      transaction = db.transaction([IDBFS.DB_STORE_NAME], 'readwrite');
    } catch (e) {
      return finish(e);
    }
    transaction.oncomplete = function () { finish(null); };
    transaction.onabort = function () {
      finish(transaction.error || new Error('the write was cancelled'));
    };
    var store = transaction.objectStore(IDBFS.DB_STORE_NAME);
    try {
      var folders = {};
      paths.forEach(function (path) {
        // The folders between the working folder and the file, for IDBFS to make again.
        var parts = path.slice(ORLET_FOLDER.length + 1).split('/');
        for (var i = 1; i < parts.length; i++) {
          var folder = ORLET_FOLDER + '/' + parts.slice(0, i).join('/');
          if (folders[folder]) continue;
          folders[folder] = true;
          try {
            var status = FS.stat(folder);
            store.put({ timestamp: status.mtime, mode: status.mode }, folder);
          } catch (e) {
            // gone again: its file goes below
          }
        }
        var file = null;
        try {
          file = FS.stat(path);
        } catch (e) {
          file = null;
        }
        if (file && FS.isFile(file.mode)) {
          store.put({ timestamp: file.mtime, mode: file.mode, contents: FS.readFile(path) }, path);
        } else if (file && FS.isDir(file.mode)) {
          store.put({ timestamp: file.mtime, mode: file.mode }, path);
        } else {
          store.delete(path);
        }
      });
    } catch (e) {
      try {
        transaction.abort();
      } catch (ignored) {
        // already finished
      }
      finish(e);
    }
  });
}

function orletTellKeepFailed(paths, error) {
  var names = paths.filter(function (path) {
    try {
      return FS.isFile(FS.stat(path).mode);
    } catch (e) {
      return false;
    }
  }).map(function (path) { return path.slice(ORLET_FOLDER.length + 1); });
  var what = names.length ? names.join(', ') + ' could not be kept' : 'A change to the files ' +
    'could not be made';
  orletTell(2, what + " in this browser's storage (" + orletErrorText(error) + '); Ctrl+J ' +
    'downloads the text');
}

// Shows text in the program's message line: kind 0 news, 1 a warning, 2 an error.
function orletTell(kind, text) {
  if (!Module['orletStarted']) {
    orletStorage.earlyNews = { kind: kind, text: text };
    return;
  }
  var bytes = new TextEncoder().encode(text);
  _orletShowMessage(kind, orletCopyIn(bytes));
}

// Before the program starts: the folder mounted, read from IndexedDB, made the working
// directory; the saves' hooks in place once it is read.
function orletMountFolder() {
  FS.mkdir(ORLET_FOLDER);
  FS.mount(IDBFS, {}, ORLET_FOLDER);
  FS.chdir(ORLET_FOLDER);
  addRunDependency('orlet-folder');
  var populated = false;
  function ready(error) {
    if (populated) return;
    populated = true;
    if (error) orletStorage.failure = orletErrorText(error);
    var rename = FS.rename;
    FS.rename = function (from, to) {
      rename.call(FS, from, to); // throws, and keeps nothing, when the rename fails
      orletKeep(from);
      orletKeep(to);
    };
    orletUnlink = FS.unlink;
    FS.unlink = function (path) {
      orletUnlink.call(FS, path);
      orletKeep(path);
    };
    orletStorage.read = true;
    removeRunDependency('orlet-folder');
  }
  orletReadFolder(ready);
}

// The folder's files from IndexedDB into the mounted folder, as IDBFS's own populate stores
// them, except that a failed read always ends in done(error) and one entry that cannot be made
// again costs only that entry.
function orletReadFolder(done) {
  IDBFS.getDB(ORLET_FOLDER, function (error, db) {
    if (error) return done(error);
    var transaction;
    try {
      transaction = db.transaction([IDBFS.DB_STORE_NAME], 'readonly');
    } catch (e) {
      return done(e);
    }
    var entries = [];
    var cursor = transaction.objectStore(IDBFS.DB_STORE_NAME).openCursor();
    cursor.onsuccess = function () {
      var at = cursor.result;
      if (!at) return;
      if (typeof at.key === 'string' && orletInFolder(at.key)) entries.push([at.key, at.value]);
      at.continue();
    };
    transaction.onabort = function () {
      done(transaction.error || new Error('the read was cancelled'));
    };
    transaction.oncomplete = function () {
      // Folders before the files in them.
      entries.sort(function (a, b) { return a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0; });
      var failure = null;
      entries.forEach(function (entry) {
        IDBFS.storeLocalEntry(entry[0], entry[1], function (error) {
          if (error && !failure) failure = error;
        });
      });
      done(failure);
    };
  });
}

// ---- Downloads: only when asked for -----------------------------------------------------------

function orletOfferDownload(path) {
  var name = path.replace(/^.*\//, '');
  var blob = new Blob([FS.readFile(path)], { type: 'application/octet-stream' });
  var link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(function () { URL.revokeObjectURL(link.href); }, 60000);
}

// ---- One working text per tab ------------------------------------------------------------------

var orletTab = {
  id: null,      // this tab's id, null when the browser offers no storage
  start: null,   // the stored record this tab starts from: { text, at, unsaved }
  lock: null,    // resolves the promise that keeps this tab's id held while the tab lives
  storeFailed: false, // the last write of the tab's text failed (and was told)
};

function orletNewTabId() {
  var bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  return Array.prototype.map.call(bytes, function (b) {
    return (b + 0x100).toString(16).slice(1);
  }).join('');
}

function orletReadRecord(key) {
  try {
    var value = localStorage.getItem(key);
    if (value === null) return null;
    if (key === ORLET_OLD_TEXT_KEY) return { text: value, at: 0, unsaved: true };
    var record = JSON.parse(value);
    return typeof record.text === 'string' ? record : null;
  } catch (e) {
    return null;
  }
}

// The stored records of every tab, by tab id (the earlier pages' one text under '').
function orletAllRecords() {
  var records = {};
  try {
    for (var i = 0; i < localStorage.length; i++) {
      var key = localStorage.key(i);
      if (key.indexOf(ORLET_TEXT_PREFIX) !== 0) continue;
      var record = orletReadRecord(key);
      if (record) records[key.slice(ORLET_TEXT_PREFIX.length)] = record;
    }
    var old = orletReadRecord(ORLET_OLD_TEXT_KEY);
    if (old) records[''] = old;
  } catch (e) {
    // no storage
  }
  return records;
}

function orletMostRecent(records) {
  var best = null;
  Object.keys(records).forEach(function (id) {
    if (!best || records[id].at > best.at) best = records[id];
  });
  return best;
}

// Holds the name 'orlet.tab.<id>' for the life of the tab, where the browser has Web Locks:
// a second tab that comes with the same id (a duplicated tab copies sessionStorage) finds it
// held and takes an id of its own. then(true) once held, then(false) when another tab holds it.
function orletHoldTabId(id) {
  if (!navigator.locks || !navigator.locks.request) return Promise.resolve(true);
  return new Promise(function (resolve) {
    navigator.locks.request('orlet.tab.' + id, { ifAvailable: true }, function (lock) {
      if (!lock) {
        resolve(false);
        return null;
      }
      resolve(true);
      return new Promise(function (release) { orletTab.lock = release; });
    }).catch(function () { resolve(true); });
  });
}

// Before the program starts: this tab's id and the text it starts from.
function orletChooseTab() {
  var records = orletAllRecords();
  var id = null;
  try {
    id = sessionStorage.getItem(ORLET_TAB_KEY);
  } catch (e) {
    return; // no storage: nothing is kept
  }
  addRunDependency('orlet-tab');
  var own = id ? records[id] || null : null;
  var take = function (newId, start) {
    orletTab.id = newId;
    orletTab.start = start;
    try {
      sessionStorage.setItem(ORLET_TAB_KEY, newId);
      // A text taken from another tab is this tab's own from now on, stored under its id.
      if (start && records[newId] !== start)
        localStorage.setItem(ORLET_TEXT_PREFIX + newId, JSON.stringify(start));
    } catch (e) {
      // kept for this page only
    }
    removeRunDependency('orlet-tab');
  };
  var fresh = function (start) {
    var newId = orletNewTabId();
    orletHoldTabId(newId).then(function () { take(newId, start); });
  };
  if (!id) {
    fresh(orletMostRecent(records));
    return;
  }
  orletHoldTabId(id).then(function (held) {
    // A copy of a tab that is still open starts from that tab's text, under an id of its own.
    if (held) take(id, own || orletMostRecent(records)); else fresh(own);
  });
}

// Once the program runs: the texts of tabs that were closed are not left in storage, where no
// tab would show them again. The one a new tab took is that tab's now; one that was saved is in
// its file; one that was unsaved becomes a file of the folder, "orlet<seconds>.qsm" of the time
// it was stored (the first free of "-2", "-3" ... when that is taken), which the message line
// names. Only where Web Locks tell the tabs that are open from those that were closed; one tab
// at a time.
function orletKeepClosedTabs() {
  if (!orletTab.id || !navigator.locks || !navigator.locks.query) return;
  navigator.locks.request('orlet.closed-tabs', function () {
    return navigator.locks.query().then(function (state) {
      var open = {};
      (state.held || []).forEach(function (lock) { open[lock.name] = true; });
      var records = orletAllRecords();
      var kept = [];
      Object.keys(records).forEach(function (id) {
        if (id === orletTab.id || open['orlet.tab.' + id]) return;
        var record = records[id];
        if (record.unsaved && orletTab.start !== record &&
            !(orletTab.start && orletTab.start.text === record.text)) {
          var name = orletFreeSaveName(Math.floor(record.at / 1000));
          var bytes = new Uint8Array(record.text.length);
          for (var i = 0; i < record.text.length; i++) bytes[i] = record.text.charCodeAt(i) & 0xff;
          try {
            FS.writeFile(ORLET_FOLDER + '/' + name, bytes);
            orletKeep(ORLET_FOLDER + '/' + name);
            kept.push(name);
          } catch (e) {
            return; // stays stored, for a later try
          }
        }
        try {
          localStorage.removeItem(id === '' ? ORLET_OLD_TEXT_KEY : ORLET_TEXT_PREFIX + id);
        } catch (e) {
          // stays
        }
      });
      if (kept.length)
        orletTell(1, 'Unsaved text of a closed tab saved as ' + kept.join(', ') + ': type its ' +
          'name on a line and press Ctrl+L to load it');
    });
  }).catch(function () {
    // left for the next start
  });
}

function orletFreeSaveName(seconds) {
  for (var n = 1; ; n++) {
    var name = 'orlet' + seconds + (n > 1 ? '-' + n : '') + '.qsm';
    try {
      FS.lstat(ORLET_FOLDER + '/' + name);
    } catch (e) {
      return name;
    }
  }
}

// Called by the program with the editor's joined text as bytes, and whether it is unsaved.
function orletStoreSource(bytes, unsaved) {
  if (!orletTab.id) return;
  var text = '';
  for (var i = 0; i < bytes.length; i += 8192)
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  try {
    localStorage.setItem(ORLET_TEXT_PREFIX + orletTab.id,
                         JSON.stringify({ text: text, at: Date.now(), unsaved: !!unsaved }));
    orletTab.storeFailed = false;
  } catch (e) {
    // Storage turned off or full: said once, after this frame, until a write succeeds again.
    if (orletTab.storeFailed) return;
    orletTab.storeFailed = true;
    setTimeout(function () {
      orletTell(1, "This tab's text could not be kept in the browser's storage (" +
        orletErrorText(e) + '): a closed tab would lose it; Ctrl+S saves it, Ctrl+J downloads it');
    }, 0);
  }
}

// A malloc'ed zero-terminated copy of the text this tab starts from, or 0 when none is kept.
function orletStoredSource() {
  var record = orletTab.start;
  if (!record) return 0;
  var text = record.text;
  var bytes = new Uint8Array(text.length);
  for (var i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i) & 0xff;
  return orletCopyIn(bytes);
}

// Whether the text this tab starts from was unsaved when it was stored.
function orletStoredUnsaved() {
  return orletTab.start && orletTab.start.unsaved !== false ? 1 : 0;
}

// ---- Programs in links -------------------------------------------------------------------------

var ORLET_LINK_PREFIX = '#src=';

var orletLink = {
  text: null,     // the program the address carried, as bytes, until the program takes it
  refused: null,  // the sentence for an address whose program could not be read
};

function orletToBase64Url(bytes) {
  var text = '';
  for (var i = 0; i < bytes.length; i += 8192)
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function orletFromBase64Url(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) throw new Error('not base64url');
  var binary = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
  var bytes = new Uint8Array(binary.length);
  for (var i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function orletThroughStream(bytes, stream) {
  var out = new Blob([bytes]).stream().pipeThrough(stream);
  return new Response(out).arrayBuffer().then(function (buffer) { return new Uint8Array(buffer); });
}

// The longest program a link may carry once unpacked: the code editor holds 1000 lines of 35
// characters, so anything far longer is no program of this page's.
var ORLET_LINK_MAX_TEXT = 1 << 20;

// The program of the address's #src=, if it has one: done(text) with its bytes, or
// done(null, sentence) when it cannot be read; false when the address carries no program. The
// fragment is taken off the address, so that a reload brings back the tab's own text, not the
// link's.
function orletReadLink(done) {
  var hash = location.hash;
  if (hash.indexOf(ORLET_LINK_PREFIX) !== 0) return false;
  try {
    history.replaceState(null, '', location.pathname + location.search);
  } catch (e) {
    // the address keeps its fragment
  }
  var refuse = function () {
    done(null, 'The program in the address could not be read (the link is cut short or ' +
      'damaged); nothing was loaded. Ask for the link again.');
  };
  var packed;
  try {
    packed = orletFromBase64Url(hash.slice(ORLET_LINK_PREFIX.length));
  } catch (e) {
    refuse();
    return true;
  }
  if (typeof DecompressionStream !== 'function') {
    done(null, 'This browser cannot unpack the program in the address; nothing was loaded. A ' +
      'current Firefox, Chrome, Edge or Safari can.');
    return true;
  }
  orletThroughStream(packed, new DecompressionStream('deflate-raw')).then(function (text) {
    if (text.length === 0 || text.length > ORLET_LINK_MAX_TEXT) refuse(); else done(text);
  }, refuse);
  return true;
}

// Before the program starts: the address's program is read, for orletStarted to load.
function orletReadStartLink() {
  var waiting = orletReadLink(function (text, sentence) {
    orletLink.text = text;
    orletLink.refused = sentence || null;
    removeRunDependency('orlet-link');
  });
  if (waiting) addRunDependency('orlet-link');
}

// A link pasted into the address of the open page changes only its fragment: its program is
// loaded as at the start.
window.addEventListener('hashchange', function () {
  orletReadLink(function (text, sentence) {
    if (!Module['orletStarted']) {
      orletLink.text = text;
      orletLink.refused = sentence || null;
    } else if (text) {
      Module['orletLoadBytes'](text, "the link's program");
    } else {
      orletTell(2, sentence);
    }
  });
});

// The address of this page carrying text (the editor's joined text as bytes); a promise.
function orletLinkFor(bytes) {
  if (typeof CompressionStream !== 'function')
    return Promise.reject(new Error('this browser cannot compress'));
  return orletThroughStream(bytes, new CompressionStream('deflate-raw')).then(function (packed) {
    return location.origin + location.pathname + location.search + ORLET_LINK_PREFIX +
      orletToBase64Url(packed);
  });
}

// Copies the link for text to the system clipboard and says so in the message line.
function orletCopyLink(bytes) {
  var copy = bytes.slice();
  orletLinkFor(copy).then(function (link) {
    if (!navigator.clipboard || !navigator.clipboard.writeText)
      throw new Error('this page may not use the clipboard');
    return navigator.clipboard.writeText(link).then(function () { return link; });
  }).then(function (link) {
    orletTell(0, 'Link to this program copied (' + link.length + ' characters): whoever ' +
      'opens it gets the program in the code editor');
  }, function (error) {
    orletTell(2, 'The link could not be copied (' + orletErrorText(error) + ')');
  });
}

// ---- Start-up ----------------------------------------------------------------------------------

Module['preRun'] = [].concat(Module['preRun'] || [], [function () {
  orletMountFolder();
  orletChooseTab();
  orletReadStartLink();
}]);

// bytes as a malloc'ed zero-terminated buffer in the program's memory.
function orletCopyIn(bytes) {
  var at = _malloc(bytes.length + 1);
  HEAPU8.set(bytes, at);
  HEAPU8[at + bytes.length] = 0;
  return at;
}

// Loads a file's bytes into the code editor, as Ctrl+L loads a file; name is what the message
// line calls it.
Module['orletLoadBytes'] = function (bytes, name) {
  _orletLoadText(orletCopyIn(bytes), orletCopyIn(new TextEncoder().encode(name || 'a file')),
                 bytes.length);
};

// The program's start: news kept until the message line was there, and the link's program.
function orletStarted() {
  Module['orletStarted'] = true;
  if (orletStorage.failure)
    orletTell(1, "This browser keeps no files for this page (" + orletStorage.failure + '): ' +
      'saves last until the page is closed; Ctrl+J downloads the text');
  if (orletStorage.earlyNews) orletTell(orletStorage.earlyNews.kind, orletStorage.earlyNews.text);
  if (orletLink.refused) orletTell(2, orletLink.refused);
  if (orletLink.text) {
    var text = orletLink.text;
    orletLink.text = null;
    Module['orletLoadBytes'](text, "the link's program");
  }
  orletKeepClosedTabs();
  if (Module['onOrletStarted']) Module['onOrletStarted']();
}

function orletFirstFrame() {
  Module['orletFirstFrameAt'] = performance.now();
  if (Module['onOrletFirstFrame']) Module['onOrletFirstFrame']();
}

// The page's clipboard events for the program (key 'c', 'x' or 'v'); for a copy or a cut the
// text to put on the system clipboard, or null when the key copies nothing.
Module['orletClipboardKey'] = function (key, pasted) {
  var text = pasted === null ? 0 : orletCopyIn(new TextEncoder().encode(pasted));
  var copied = _orletClipboardKey(key.charCodeAt(0), text);
  if (!copied) return null;
  var result = UTF8ToString(copied);
  _free(copied);
  return result;
};
