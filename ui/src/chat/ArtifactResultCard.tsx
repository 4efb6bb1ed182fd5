// One deliverable under an answer: its name, format, size and integrity hash,
// and three actions: open it in the system's application, show it in the
// inspector, save a copy. Opening and saving go through the host bridge,
// which the card loads the first time an action needs it.
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import type { Artifact } from './records';
import { deliverableFormat, deliverableHash, deliverableSizeLabel } from './deliverable';
import { copyText } from './clipboard';
import { useTimedMark } from './useTimedMark';
import { deliverableWording, isValidDeliverable } from './verifiedWording';
import { daemonApiClient } from '../daemon';
import { CheckIcon, CircleCheckIcon, DownloadIcon, ExternalLinkIcon, FileCheckIcon } from '../shell/icons';

export interface ArtifactResultCardProps {
  artifact: Artifact;
  onOpen?: (artifact: Artifact) => void;
}

type HostBridge = typeof import('../host/hostBridge');

let bridgePromise: Promise<HostBridge> | null = null;

/** The host bridge, loaded once on first use. A failed load is tried again next time. */
export function loadHostBridge(): Promise<HostBridge> {
  if (!bridgePromise) {
    bridgePromise = import('../host/hostBridge').catch((error: unknown) => {
      bridgePromise = null;
      throw error;
    });
  }
  return bridgePromise;
}

const LAUNCH_LINGER_MS = 1200;

export function ArtifactResultCard({ artifact, onOpen }: ArtifactResultCardProps) {
  const [launching, setLaunching] = useState(false);
  const [hashCopied, markHashCopied] = useTimedMark<true>();
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const t of pending) clearTimeout(t);
    };
  }, []);

  const format = deliverableFormat(artifact);
  const fileName = typeof artifact.filename === 'string' ? artifact.filename : '';
  const filePath = typeof artifact.file_path === 'string' ? artifact.file_path : '';
  const hash = deliverableHash(artifact);
  const shortHash = hash.slice(0, 16);
  const contentUrl = daemonApiClient.getArtifactContentUrl(artifact.artifact_id);
  const c = format.color;

  const saveAs = async () => {
    try {
      const bridge = await loadHostBridge();
      await bridge.downloadArtifactFile(contentUrl, fileName, filePath || undefined);
    } catch (error) {
      console.error('Save As failed:', error);
    }
  };

  const onSaveAsClick = (e: MouseEvent) => {
    e.stopPropagation();
    void saveAs();
  };

  const onOpenClick = async (e: MouseEvent) => {
    e.stopPropagation();
    setLaunching(true);
    try {
      const bridge = await loadHostBridge();
      let opened = false;
      if (filePath || artifact.artifact_id) {
        opened = await bridge.openFileInDefaultApp(filePath, artifact.artifact_id);
      }
      // Not opened anywhere: the user still gets the file, saved instead.
      if (!opened) await bridge.downloadArtifactFile(contentUrl, fileName, filePath || undefined);
    } catch {
      void saveAs();
    } finally {
      const timer = setTimeout(() => {
        timers.current.delete(timer);
        setLaunching(false);
      }, LAUNCH_LINGER_MS);
      timers.current.add(timer);
    }
  };

  const onHashClick = (e: MouseEvent) => {
    e.stopPropagation();
    void copyText(hash).then((accepted) => {
      if (accepted) markHashCopied(true);
    });
  };

  return (
    <div
      className="artifact-result-card"
      style={{
        border: `1px solid ${c}33`,
        background: `linear-gradient(135deg, var(--bg-card) 0%, ${format.tint} 100%)`,
      }}
      onClick={() => onOpen?.(artifact)}
    >
      <div className="artifact-card-main">
        <div className="artifact-icon-wrap" style={{ border: `1px solid ${c}55`, background: `${c}18` }}>
          <FileCheckIcon size={22} color={c} />
        </div>
        <div className="artifact-details">
          <div className="artifact-title-row">
            <span className="artifact-filename" title={fileName}>
              {fileName}
            </span>
            <span
              className={`artifact-format-badge ${format.badgeClass}`}
              style={{ background: `${c}22`, color: c, border: `1px solid ${c}44` }}
            >
              {format.word}
            </span>
          </div>
          <div className="artifact-meta-row">
            <span className="artifact-size-label">{deliverableSizeLabel(artifact)}</span>
            <span className="artifact-meta-sep">•</span>
            <span className="verification-label">
              {isValidDeliverable(artifact) && <CircleCheckIcon size={12} color="#10b981" />}
              {deliverableWording(artifact).cardLabel}
            </span>
            {shortHash !== '' && (
              <>
                <span className="artifact-meta-sep">•</span>
                <button type="button" className="artifact-sha-pill" title="Click to copy SHA-256 integrity hash" onClick={onHashClick}>
                  {hashCopied && <CheckIcon size={10} color="#10b981" />}
                  SHA: {shortHash}...
                </button>
              </>
            )}
          </div>
        </div>
      </div>
      <div className="artifact-card-actions">
        {filePath !== '' && (
          <button
            type="button"
            className="artifact-action-btn native-app"
            title={`Launch directly in ${format.application}`}
            style={{ border: `1px solid ${c}44`, color: c }}
            onClick={onOpenClick}
          >
            {launching ? 'Launching...' : `Open in ${format.application}`}
            <ExternalLinkIcon size={12} />
          </button>
        )}
        <button
          type="button"
          className="artifact-action-btn inspect"
          title="Inspect within Kavri Workstation"
          onClick={(e) => {
            e.stopPropagation();
            onOpen?.(artifact);
          }}
        >
          Studio View
        </button>
        <button type="button" className="artifact-action-btn download" title="Save file to local machine" onClick={onSaveAsClick}>
          <DownloadIcon size={13} />
          Save As
        </button>
      </div>
    </div>
  );
}
