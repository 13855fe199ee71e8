/*
 * Turns sections of the YAML training configuration into live objects: optimiser with optional
 * scheduler, separator, loss, metrics and fader. Each parser reads the section's name, finds a
 * builder function under that name, and only then passes the kwargs to it. The optimiser,
 * scheduler and fader builders read their options through a ModelOptionReader that is closed with
 * finish() before the object is made. The lookup tables are function-local statics handed out as
 * const references. A name without a match ends in an exception that quotes it.
 */
#include "training/bandit/BanditParsers.h"

#include "models/bandsplit/Separators.h"
#include "models/common/ModelOptionReader.h"
#include "training/NameRegistry.h"
#include "training/loss/LossPackage.h"
#include "training/loss/MultiStemLoss.h"
#include "training/loss/TorchLosses.h"
#include "training/metrics/SignalRatioMetrics.h"

#include <stdexcept>

namespace pexora
{
namespace
{
// Turns a missing key into an error naming both key and section. The map test comes first because
// indexing a scalar by key is itself an error in yaml-cpp. A key with an empty value counts as
// present, since a null node is defined, so the caller then receives a null node.
YAML::Node sectionEntry(const YAML::Node& section, const std::string& key, const std::string& where)
{
    if (!section.IsMap() || !section[key])
        throw std::out_of_range("missing '" + key + "' in the " + where + " section");
    return section[key];
}

std::string componentName(const ComponentConfig& config, const std::string& where)
{
    return sectionEntry(config, "name", where).as<std::string>();
}

// Read only once a class matched, as a keyword call reads its options.
YAML::Node componentKwargs(const ComponentConfig& config, const std::string& where)
{
    // The key is mandatory even for a class whose options all have defaults: an Adam section
    // without kwargs throws std::out_of_range.
    return sectionEntry(config, "kwargs", where);
}

// Without the key the caller's pair comes back unchanged. The list [0.8, 0.99] gives beta1 0.8 and
// beta2 0.99, while a single number or a list of three goes to typeError.
std::pair<double, double> readBetas(ModelOptionReader& reader, std::pair<double, double> betas)
{
    const auto node = reader.node("betas");
    if (!node)
        return betas;
    if (!node.IsSequence() || node.size() != 2)
        reader.typeError("betas", "a list of two numbers");
    return { node[0].as<double>(), node[1].as<double>() };
}

// Builds Adam and AdamW with one body, since their option classes share these setters. Only the
// weight decay default differs, so it is passed in: 0.0 from the Adam entry, 1e-2 from the AdamW
// entry.
template <typename Optimizer, typename Options>
std::shared_ptr<torch::optim::Optimizer> adamFamily(const std::vector<torch::Tensor>& parameters,
                                                    const YAML::Node& kwargs, const std::string& name,
                                                    double weightDecay)
{
    ModelOptionReader reader(kwargs, name);
    double lr = 1e-3, eps = 1e-8, weight_decay = weightDecay;
    bool amsgrad = false;
    reader.read("lr", lr);
    reader.read("eps", eps);
    reader.read("weight_decay", weight_decay);
    reader.read("amsgrad", amsgrad);
    // The betas must be read before finish(), which would otherwise treat them as an option the
    // class does not take.
    const auto [beta1, beta2] = readBetas(reader, { 0.9, 0.999 });
    reader.finish();
    return std::make_shared<Optimizer>(
        parameters, Options(lr).betas({ beta1, beta2 }).eps(eps).weight_decay(weight_decay).amsgrad(amsgrad));
}

const std::vector<std::pair<std::string, OptimizerClass>>& optimizerNamespace()
{
    // Built on the first call and alive until the program ends. lookUp hands out pointers into it,
    // so it must stay static and unmodified.
    static const std::vector<std::pair<std::string, OptimizerClass>> classes = {
        { "Adam",
          [](const auto& p, const auto& k) {
              return adamFamily<torch::optim::Adam, torch::optim::AdamOptions>(p, k, "Adam", 0.0);
          } },
        { "AdamW",
          [](const auto& p, const auto& k) {
              return adamFamily<torch::optim::AdamW, torch::optim::AdamWOptions>(p, k, "AdamW", 1e-2);
          } },
        { "SGD",
          [](const auto& parameters, const auto& kwargs) -> std::shared_ptr<torch::optim::Optimizer> {
              ModelOptionReader reader(kwargs, "SGD");
              double lr = 0.0, momentum = 0.0, dampening = 0.0, weight_decay = 0.0;
              bool nesterov = false;
              // SGD is the one optimiser here without a default learning rate; the 0.0 above only
              // holds the place until require() fills it.
              reader.require("lr", lr);
              reader.read("momentum", momentum);
              reader.read("dampening", dampening);
              reader.read("weight_decay", weight_decay);
              reader.read("nesterov", nesterov);
              reader.finish();
              // libtorch's constructor adds its own check: nesterov is rejected unless momentum is
              // above zero and dampening is zero.
              return std::make_shared<torch::optim::SGD>(parameters, torch::optim::SGDOptions(lr)
                                                                         .momentum(momentum)
                                                                         .dampening(dampening)
                                                                         .weight_decay(weight_decay)
                                                                         .nesterov(nesterov));
          } },
        { "RMSprop",
          [](const auto& parameters, const auto& kwargs) -> std::shared_ptr<torch::optim::Optimizer> {
              ModelOptionReader reader(kwargs, "RMSprop");
              double lr = 1e-2, alpha = 0.99, eps = 1e-8, weight_decay = 0.0, momentum = 0.0;
              bool centered = false;
              reader.read("lr", lr);
              reader.read("alpha", alpha);
              reader.read("eps", eps);
              reader.read("weight_decay", weight_decay);
              reader.read("momentum", momentum);
              reader.read("centered", centered);
              reader.finish();
              return std::make_shared<torch::optim::RMSprop>(parameters, torch::optim::RMSpropOptions(lr)
                                                                             .alpha(alpha)
                                                                             .eps(eps)
                                                                             .weight_decay(weight_decay)
                                                                             .momentum(momentum)
                                                                             .centered(centered));
          } },
        { "Adagrad",
          [](const auto& parameters, const auto& kwargs) -> std::shared_ptr<torch::optim::Optimizer> {
              ModelOptionReader reader(kwargs, "Adagrad");
              // eps starts at 1e-10 here, not at the 1e-8 of the Adam and RMSprop builders.
              double lr = 1e-2, lr_decay = 0.0, weight_decay = 0.0, initial_accumulator_value = 0.0, eps = 1e-10;
              reader.read("lr", lr);
              reader.read("lr_decay", lr_decay);
              reader.read("weight_decay", weight_decay);
              reader.read("initial_accumulator_value", initial_accumulator_value);
              reader.read("eps", eps);
              reader.finish();
              return std::make_shared<torch::optim::Adagrad>(parameters,
                                                             torch::optim::AdagradOptions(lr)
                                                                 .lr_decay(lr_decay)
                                                                 .weight_decay(weight_decay)
                                                                 .initial_accumulator_value(initial_accumulator_value)
                                                                 .eps(eps));
          } },
    };
    return classes;
}

using SchedulerClass =
    std::function<std::shared_ptr<torch::optim::LRScheduler>(torch::optim::Optimizer&, const YAML::Node&)>;

// The scheduler that takes the section's interval.
constexpr const char* interval_scheduler = "LinearWarmupLR";

// Each builder receives the live optimiser, because a scheduler changes that object's learning
// rates. The optimiser must therefore exist first and outlive the scheduler.
const std::vector<std::pair<std::string, SchedulerClass>>& schedulerNamespace()
{
    static const std::vector<std::pair<std::string, SchedulerClass>> classes = {
        { "StepLR",
          [](torch::optim::Optimizer& optimizer,
             const YAML::Node& kwargs) -> std::shared_ptr<torch::optim::LRScheduler> {
              ModelOptionReader reader(kwargs, "StepLR");
              // Read as a signed 64-bit value so that the range check below still sees a negative
              // setting; cast first, -1 would turn into 4294967295. Zero is refused too, as StepLR
              // takes its count modulo step_size.
              int64_t step_size = 0;
              double gamma = 0.1;
              reader.require("step_size", step_size);
              reader.read("gamma", gamma);
              reader.finish();
              if (step_size < 1)
                  throw std::invalid_argument("StepLR: step_size must be at least 1");
              auto scheduler =
                  std::make_shared<torch::optim::StepLR>(optimizer, static_cast<unsigned>(step_size), gamma);
              // With lr 0.1, step_size 3 and gamma 0.1, this call finds count 0, leaves the rate
              // alone and moves the count to 1. The next two calls see counts 1 and 2; the third
              // sees 3, a multiple of 3, and sets the rate to 0.01. Without this line the drop
              // would come one call later.
              scheduler->step();
              return scheduler;
          } },
        { "ExponentialLR",
          [](torch::optim::Optimizer& optimizer,
             const YAML::Node& kwargs) -> std::shared_ptr<torch::optim::LRScheduler> {
              ModelOptionReader reader(kwargs, "ExponentialLR");
              double gamma = 0.0;
              reader.require("gamma", gamma);
              reader.finish();
              return std::make_shared<ExponentialLR>(optimizer, gamma);
          } },
        { "LinearWarmupLR",
          [](torch::optim::Optimizer& optimizer,
             const YAML::Node& kwargs) -> std::shared_ptr<torch::optim::LRScheduler> {
              // The table key above must stay equal to interval_scheduler, which
              // parse_optimizer_config compares with the name to decide whether an interval is
              // read.
              ModelOptionReader reader(kwargs, "LinearWarmupLR");
              int64_t warmup_steps = 0;
              reader.require("warmup_steps", warmup_steps);
              reader.finish();
              return std::make_shared<LinearWarmupLR>(optimizer, warmup_steps);
          } },
    };
    return classes;
}

// Linear search in table order, so the first of two equal names would win. The loop binds by
// reference, so the returned pointer leads into the table itself and is valid as long as the table
// is. A null result means no match, which the caller turns into its own error.
template <typename Table>
const typename Table::value_type::second_type* lookUp(const Table& table, const std::string& name)
{
    for (const auto& [key, value] : table)
        if (key == name)
            return &value;
    return nullptr;
}

// Wraps a network as a DictionarySeparator. whole_signal_inference keeps its default of false,
// which makes predtest_step send the audio through the fader.
template <typename Network>
DictionarySeparator dictionarySeparator(const YAML::Node& kwargs)
{
    auto network = std::make_shared<Network>(SeparatorOptions::fromYaml(kwargs));
    DictionarySeparator separator;
    separator.module = network;
    // The lambda holds a bare pointer while `module` holds an owning one, so a copy of `call`
    // works only as long as something keeps the module alive.
    separator.call = [raw = network.get()](SeparatorBatch& batch) { return raw->forward(batch); };
    separator.stems = network->stems;
    return separator;
}

// Both names run the same builder and give the same network class; a change to that builder
// affects configurations using either name.
const std::vector<std::pair<std::string, std::function<DictionarySeparator(const YAML::Node&)>>>& modelNamespace()
{
    static const std::vector<std::pair<std::string, std::function<DictionarySeparator(const YAML::Node&)>>> classes = {
        { "BandSplitSeparator", dictionarySeparator<MultiStemSeparator> },
        { "MultiStemSeparator", dictionarySeparator<MultiStemSeparator> },
    };
    return classes;
}

const NameRegistry<BaseFader>& faderNamespace()
{
    static const NameRegistry<BaseFader> registry(
        "faders", {
                      { "LinearFader",
                        [](const YAML::Node& kwargs) -> std::shared_ptr<BaseFader> {
                            ModelOptionReader reader(kwargs, "LinearFader");
                            double chunk = 0.0, hop = 0.0;
                            int64_t sample_rate = 0, batch_size = 1;
                            bool pad_ends = false;
                            reader.require("chunk_size_second", chunk);
                            reader.require("hop_size_second", hop);
                            reader.require("sample_rate", sample_rate);
                            reader.read("pad_ends", pad_ends);
                            reader.read("batch_size", batch_size);
                            reader.finish();
                            return std::make_shared<LinearFader>(chunk, hop, sample_rate, pad_ends, batch_size);
                        } },
                      { "OverlapAddFader",
                        [](const YAML::Node& kwargs) -> std::shared_ptr<BaseFader> {
                            ModelOptionReader reader(kwargs, "OverlapAddFader");
                            // window_type is required here and pad_ends is not read, so a
                            // LinearFader section cannot be switched over by changing its name
                            // alone.
                            std::string window_type;
                            double chunk = 0.0, hop = 0.0;
                            int64_t sample_rate = 0, batch_size = 1;
                            reader.require("window_type", window_type);
                            reader.require("chunk_size_second", chunk);
                            reader.require("hop_size_second", hop);
                            reader.require("sample_rate", sample_rate);
                            reader.read("batch_size", batch_size);
                            reader.finish();
                            return std::make_shared<OverlapAddFader>(window_type, chunk, hop, sample_rate, batch_size);
                        } },
                  });
    return registry;
}
}

OptimizerClass get_optimizer_class(const std::string& name)
{
    if (const auto* found = lookUp(optimizerNamespace(), name))
        return *found;
    throw NameNotFound("unknown optimizer '" + name + "'");
}

// Builds the optimiser first, then the scheduler on top of it. The setup holds the optimiser
// through a shared pointer, so the object the scheduler was given keeps its address when the setup
// is returned.
OptimizerSetup parse_optimizer_config(const OptimizerConfig& config, const std::vector<torch::Tensor>& parameters)
{
    const auto optimizerSection = sectionEntry(config, "optimizer", "optimizer");
    const auto optimizerClass = get_optimizer_class(componentName(optimizerSection, "optimizer"));
    OptimizerSetup setup;
    setup.optimizer = optimizerClass(parameters, componentKwargs(optimizerSection, "optimizer"));
    // Leaving the key out means no scheduler. A key with an empty value is still defined, so it
    // enters this branch and fails for want of a name.
    if (config["scheduler"])
    {
        const auto schedulerSection = config["scheduler"];
        const auto name = componentName(schedulerSection, "scheduler");
        const auto* schedulerClass = lookUp(schedulerNamespace(), name);
        if (schedulerClass == nullptr)
            throw std::out_of_range("unknown scheduler '" + name + "'");
        SchedulerEntry entry;
        entry.scheduler = (*schedulerClass)(*setup.optimizer, componentKwargs(schedulerSection, "scheduler"));
        // An interval written for StepLR or ExponentialLR is not read, so it is neither checked
        // nor stored.
        if (name == interval_scheduler)
        {
            entry.interval = sectionEntry(schedulerSection, "interval", "scheduler").as<std::string>();
            if (*entry.interval != "step" && *entry.interval != "epoch")
                throw std::invalid_argument("scheduler interval must be \"step\" or \"epoch\", not \"" + *entry.interval
                                            + "\"");
        }
        setup.lr_scheduler = entry;
    }
    return setup;
}

// Matches the name before touching kwargs, so an unknown model is reported as such even when its
// kwargs are missing too.
DictionarySeparator parse_model_config(const ComponentConfig& config)
{
    const auto name = componentName(config, "model");
    if (const auto* found = lookUp(modelNamespace(), name))
        return (*found)(componentKwargs(config, "model"));
    throw NameNotFound("unknown model '" + name + "'");
}

// Accepts just the first legacy name. If legacy_loss_names grows, parse_loss_config will send the
// new name here and it will be refused until this function can build it.
std::shared_ptr<LossModule> _parse_legacy_loss_config(const ComponentConfig& config)
{
    const auto name = componentName(config, "loss");
    if (name != legacy_loss_names.front())
        throw NameNotFound("'" + name + "' is not the legacy loss name");
    return ConfiguredMultiStemLoss::from_options(componentKwargs(config, "loss"));
}

std::shared_ptr<LossModule> parse_loss_config(const ComponentConfig& config)
{
    const auto name = componentName(config, "loss");
    for (const auto& legacy : legacy_loss_names)
        if (name == legacy)
            return _parse_legacy_loss_config(config);
    // A name held by both registries resolves to the one in lossPackage(), as the first hit
    // returns. The list holds addresses so that the registries are not copied.
    for (const auto* registry : { &lossPackage(), &torchLosses() })
        if (const auto* factory = registry->find(name))
            return (*factory)(componentKwargs(config, "loss"));
    throw NameNotFound("unknown loss '" + name + "'");
}

std::shared_ptr<Metric> get_metric(const ComponentConfig& config)
{
    const auto name = componentName(config, "metric");
    for (const auto* registry : { &signalRatioMetrics(), &metricsPackage() })
        if (const auto* factory = registry->find(name))
            return (*factory)(componentKwargs(config, "metric"));
    throw NameNotFound("unknown metric '" + name + "'");
}

// An absent or null section is valid and gives an empty collection; anything else that is not a
// map is refused. One bad entry fails the whole section, as get_metric's exception passes straight
// through.
std::shared_ptr<MetricCollection> parse_metric_config(const YAML::Node& config)
{
    std::vector<std::pair<std::string, std::shared_ptr<Metric>>> metrics;
    if (config && !config.IsNull())
    {
        if (!config.IsMap())
            throw std::invalid_argument("a metrics section maps metric keys to {name, kwargs}");
        for (const auto& entry : config)
            metrics.emplace_back(entry.first.as<std::string>(), get_metric(entry.second));
    }
    return std::make_shared<MetricCollection>(std::move(metrics));
}

// For example, LinearFader with chunk_size_second 6, hop_size_second 1 and sample_rate 44100 gives
// a fader with pad_ends false and batch_size 1.
std::shared_ptr<BaseFader> parse_fader_config(const ComponentConfig& config)
{
    const auto name = componentName(config, "fader");
    if (const auto* factory = faderNamespace().find(name))
        return (*factory)(componentKwargs(config, "fader"));
    throw NameNotFound("unknown fader '" + name + "'");
}
}
