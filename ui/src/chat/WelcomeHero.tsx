// What an empty engagement shows: the product's greeting and four starter
// cards that write a prompt into the composer.
import { BrandBadge } from '../shell/BrandBadge';
import { ActivityIcon, ChartColumnIcon, CircleCheckIcon, FileCheckIcon, FileTextIcon, SparklesIcon } from '../shell/icons';
import { STARTER_CARDS, type StarterCard } from './messageView';

const WELCOME_LINE =
  'On-device financial reconciliation, document intelligence, and executive artifact synthesis. Private, verified, and completely local.';

const CARD_ICONS: Record<StarterCard['icon'], typeof FileCheckIcon> = {
  'file-check': FileCheckIcon,
  activity: ActivityIcon,
  'file-text': FileTextIcon,
  'chart-column': ChartColumnIcon,
};

export function WelcomeHero({ onPickPrompt }: { onPickPrompt: (prompt: string) => void }) {
  return (
    <div className="canvas-welcome-hero">
      <div className="welcome-hero-avatar-ring">
        <BrandBadge size={44} className="welcome-hero-brand" />
      </div>
      <h1 className="welcome-hero-title">Kavri AI Workstation</h1>
      <p className="welcome-hero-subtitle">{WELCOME_LINE}</p>
      <div className="welcome-feature-pills">
        <span className="feat-pill">
          <SparklesIcon color="var(--accent)" />
          Gemma 3 + Financial Specialist
        </span>
        <span className="feat-pill">
          <CircleCheckIcon color="var(--success)" />
          100% Offline Airgap
        </span>
        <span className="feat-pill">
          <FileCheckIcon color="var(--accent-cyan)" />
          Deterministic Math Guards
        </span>
      </div>
      <div className="welcome-prompt-cards-grid">
        {STARTER_CARDS.map((card) => {
          const Icon = CARD_ICONS[card.icon];
          return (
            <button key={card.title} type="button" className="starter-card" onClick={() => onPickPrompt(card.prompt)}>
              <span className="starter-card-icon">
                <Icon size={20} />
              </span>
              <span className="starter-card-title">{card.title}</span>
              <span className="starter-card-desc">{card.description}</span>
              <span className="starter-card-arrow">→</span>
            </button>
          );
        })}
      </div>
    </div>
  );
}
